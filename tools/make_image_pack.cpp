// Draws every picture of the user interface and writes the image pack.
// Usage: zel_make_image_pack OUTPUT.cab [PREVIEW_DIR]
// With a preview folder each picture is also written there as PNG.
#include "PackWriter.h"
#include "widgets/ArtworkPainter.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

// An empty result is the sign of failure that the caller checks.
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
    // Qt can draw the button labels only once a QGuiApplication exists, so it comes before the
    // first picture.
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
    // One failure keeps ok false for good, but the loop goes on, so each picture that cannot be
    // encoded gets its message. The preview of btn_save_N.tif is named btn_save_N_tif.png.
    auto add = [&](const QString& name, const QImage& image, const char* format) {
        const QByteArray bytes = encode(image, format);
        ok = ok && !bytes.isEmpty();
        pack.add(QByteArray("img_ZEL\\") + name.toLatin1(), bytes);
        if (!previewDir.isEmpty())
            image.save(previewDir + QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('_')) + ".png");
    };

    // The painter supplies both the list and the drawings, so a picture added there reaches the
    // pack without a change here.
    for (const ArtworkPainter::Entry& entry : ArtworkPainter::packEntries())
        add(QString::fromLatin1(entry.name), ArtworkPainter::packPicture("img_ZEL\\" + entry.name), entry.format);

    // Leaves before writing, so a pack holding an empty entry never replaces an earlier one.
    if (!ok)
        return 1;
    if (!pack.writeTo(args[1])) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
