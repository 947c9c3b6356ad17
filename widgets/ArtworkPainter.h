#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

// Draws the pictures of the image pack. One look throughout: soft blue on
// white, rounded; hover is brighter with a stronger outline, pressed is darker
// and sits one pixel lower without its shadow, disabled is flat grey.
// Sizes are logical pixels; a ratio above 1 draws the same picture with that
// many pixels per logical pixel, for denser screens (the pack holds ratio 1).
class ArtworkPainter {
public:
    enum class State { Normal, Hover, Pressed, Disabled };

    // A button face with a transparent surround (32-bit with alpha). The
    // large button is the main action and is drawn filled.
    static QImage button(const QString& label, State state, int width, int height, bool large, double ratio = 1);
    // The slider channel: its top-left 1 x 4 pixels are what gets stretched
    // over the channel, so that column holds the groove's look.
    static QImage sliderBar();
    // The opaque slider thumb, normal or while dragged.
    static QImage sliderThumb(bool dragged, double ratio = 1);
    // The picture behind the two lines of the drop screen.
    static QImage dropPicture(double ratio = 1);

    // Every picture of the pack: its entry name (without the pack's folder)
    // and the image format it is stored in.
    struct Entry {
        QByteArray name;
        const char* format;
    };
    static const std::vector<Entry>& packEntries();
    // The picture of a pack entry ("img_ZEL\\btn_save_D.tif", letter case
    // ignored) drawn at ratio; null for a name that is not one of ours.
    static QImage packPicture(const QByteArray& entryName, double ratio = 1);
    // What to show for a picture loaded from the pack at a screen ratio: the
    // pack's own at ratio 1 or when it is missing (no pack, no pictures),
    // else ours drawn again at the ratio.
    static QImage forRatio(const QImage& fromPack, const QByteArray& entryName, double ratio);

    static constexpr int kBarHeight = 8;
    static constexpr int kThumbWidth = 15;
    static constexpr int kThumbHeight = 20;
};
