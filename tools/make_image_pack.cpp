// Draws every picture of the user interface and writes the image pack.
// Usage: zel_make_image_pack OUTPUT.cab [PREVIEW_DIR]
// With a preview folder each picture is also written there as PNG.
#include "ArtworkPainter.h"
#include "PackWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot encode %s: %s\n", format, qPrintable(writer.errorString()));
        return {};
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cab [PREVIEW_DIR]\n", argv[0]);
        return 2;
    }
    const QString previewDir = args.size() > 2 ? args[2] : QString();
    if (!previewDir.isEmpty())
        QDir().mkpath(previewDir);

    PackWriter pack;
    bool ok = true;
    auto add = [&](const QString& name, const QImage& image, const char* format) {
        const QByteArray bytes = encode(image, format);
        ok = ok && !bytes.isEmpty();
        pack.add(QByteArray("img_ZEL\\") + name.toLatin1(), bytes);
        if (!previewDir.isEmpty())
            image.save(previewDir + QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('_')) + ".png");
    };

    struct Base { const char* name; QString label; };
    const Base bases[] = {
        {"btn_save", QStringLiteral("저장하기")}, {"btn_init", QStringLiteral("원래대로")},
        {"btn_add", QStringLiteral("+")},        {"btn_sub", QStringLiteral("\u2212")},
        {"btn_play", QStringLiteral("듣기")},     {"btn_stop", QStringLiteral("중지")},
        {"btn_help", QStringLiteral("도움말")},   {"btn_change", QStringLiteral("음성변조하기")},
    };
    struct Suffix { const char* suffix; ArtworkPainter::State state; };
    const Suffix states[] = {
        {"_C", ArtworkPainter::State::Pressed}, {"_O", ArtworkPainter::State::Hover},
        {"_D", ArtworkPainter::State::Normal},  {"_N", ArtworkPainter::State::Disabled},
    };
    for (const Base& base : bases) {
        const bool large = QByteArray(base.name) == "btn_change";
        for (const Suffix& s : states) {
            const QImage image = ArtworkPainter::button(base.label, s.state, large ? 114 : 57, large ? 40 : 20, large);
            add(QString::fromLatin1(base.name) + s.suffix + ".tif", image, "tiff");
        }
    }
    add(QStringLiteral("slider_bar.bmp"), ArtworkPainter::sliderBar(), "bmp");
    add(QStringLiteral("slider_tick_C.bmp"), ArtworkPainter::sliderThumb(true), "bmp");
    add(QStringLiteral("slider_tick_D.bmp"), ArtworkPainter::sliderThumb(false), "bmp");
    add(QStringLiteral("dragdrop.tif"), ArtworkPainter::dropPicture(), "tiff");

    if (!ok)
        return 1;
    if (!pack.writeTo(args[1])) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
