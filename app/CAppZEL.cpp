#include "app/CAppZEL.h"

#include <QApplication>

int CAppZEL::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}

QString CAppZEL::programFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
