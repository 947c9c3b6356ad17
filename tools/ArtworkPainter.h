#pragma once
#include <QImage>
#include <QString>

// Draws the pictures of the image pack. One look throughout: soft blue on
// white, rounded; hover is brighter with a stronger outline, pressed is darker
// and sits one pixel lower without its shadow, disabled is flat grey.
class ArtworkPainter {
public:
    enum class State { Normal, Hover, Pressed, Disabled };

    // A button face with a transparent surround (32-bit with alpha). The
    // large button is the main action and is drawn filled.
    static QImage button(const QString& label, State state, int width, int height, bool large);
    // The slider channel: its top-left 1 x 4 pixels are what gets stretched
    // over the channel, so that column holds the groove's look.
    static QImage sliderBar();
    // The opaque slider thumb, normal or while dragged.
    static QImage sliderThumb(bool dragged);
    // The picture behind the two lines of the drop screen.
    static QImage dropPicture();

    static constexpr int kBarHeight = 8;
    static constexpr int kThumbWidth = 15;
    static constexpr int kThumbHeight = 20;
};
