#include "app/CAppZEL.h"

#include "app/CDlgZEL.h"

#include <QApplication>
#include <QFont>

int CAppZEL::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zel"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZEL"));
    // "돋움" is not installed on Linux; the Korean font of the system stands in.
    QFont::insertSubstitution(QStringLiteral("돋움"), QStringLiteral("NanumGothic"));

    int result = 0;
    {
        CDlgZEL window;
        window.show();
        result = app.exec();
    }
    return result;
}

QString CAppZEL::programFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
