// Writes the program icon as a PNG for the desktop's icon theme.
// Usage: zel_make_icon OUTPUT.png SIZE
#include "app/AppIcon.h"

#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool sizeOk = false;
    const int size = args.size() == 3 ? args[2].toInt(&sizeOk) : 0;
    if (!sizeOk || size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: %s OUTPUT.png SIZE\n", argv[0]);
        return 2;
    }
    QImageWriter writer(args[1], "png");
    if (!writer.write(appIconImage(size))) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(args[1]), qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
