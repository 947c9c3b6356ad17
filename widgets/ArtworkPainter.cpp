/*
 * Draws the interface's pictures in code, at a chosen number of pixels per logical pixel. One
 * function lists the pack's entries and another turns an entry's name back into a drawing; both
 * read the same tables of buttons and state suffixes, while the names of the slider and drop
 * pictures are written out in each and must agree. At run time a picture from the pack is
 * exchanged for a fresh drawing when the screen's ratio is not 1. Beyond constant tables and the
 * list built once, no state is kept between calls.
 */
#include "widgets/ArtworkPainter.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace {

QFont labelFont(int px, bool bold)
{
    QFont font(QStringLiteral("NanumGothic"));
    font.setPixelSize(px);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

struct Face {
    QColor top, bottom, border, text;
    bool shadow;
    int sink;  // pixels the face moves down
};

// Pressed faces run from dark to light, the reverse of the normal ones, which makes them look
// sunken; they also move down by one pixel and have no shadow.
Face faceFor(ArtworkPainter::State state, bool large)
{
    using S = ArtworkPainter::State;
    if (large) {
        switch (state) {
        case S::Normal: return {QColor(0x6C, 0x9C, 0xE0), QColor(0x3E, 0x70, 0xBE), QColor(0x2E, 0x58, 0x9A), Qt::white, true, 0};
        case S::Hover: return {QColor(0xA4, 0xCC, 0xFF), QColor(0x5C, 0x9A, 0xEC), QColor(0x1F, 0x5C, 0xC0), Qt::white, true, 0};
        case S::Pressed: return {QColor(0x32, 0x5C, 0x98), QColor(0x48, 0x7A, 0xC2), QColor(0x22, 0x46, 0x7C), QColor(0xE4, 0xEE, 0xFF), false, 1};
        case S::Disabled: return {QColor(0xE6, 0xE6, 0xE6), QColor(0xD8, 0xD8, 0xD8), QColor(0xBC, 0xBC, 0xBC), QColor(0xA4, 0xA4, 0xA4), false, 0};
        }
    }
    switch (state) {
    case S::Normal: return {QColor(0xFF, 0xFF, 0xFF), QColor(0xDF, 0xE9, 0xF7), QColor(0x8C, 0xA6, 0xCC), QColor(0x33, 0x4F, 0x7A), true, 0};
    case S::Hover: return {QColor(0xF2, 0xF8, 0xFF), QColor(0xB4, 0xD3, 0xFA), QColor(0x2F, 0x74, 0xD6), QColor(0x0E, 0x4C, 0xAA), true, 0};
    case S::Pressed: return {QColor(0xAE, 0xC9, 0xEE), QColor(0xDC, 0xE8, 0xF8), QColor(0x2C, 0x5E, 0xA8), QColor(0x12, 0x3A, 0x72), false, 1};
    case S::Disabled: return {QColor(0xF2, 0xF2, 0xF2), QColor(0xF2, 0xF2, 0xF2), QColor(0xCC, 0xCC, 0xCC), QColor(0xB0, 0xB0, 0xB0), false, 0};
    }
    // Each State has returned by now; this covers a value outside the enum.
    return {};
}

// A blank picture of logical size w x h with ratio pixels per logical pixel.
QImage canvas(int w, int h, QImage::Format format, double ratio)
{
    // Rounded up so that no part of the logical area is cut off: 57 x 20 at ratio 1.5 gives 86 x
    // 30 pixels.
    QImage image(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)), format);
    // Set before a painter is opened, so the drawing code can keep to logical coordinates at each
    // ratio.
    image.setDevicePixelRatio(ratio);
    // Only a format with alpha ends up transparent; on an RGB32 canvas the caller has to paint the
    // whole area.
    image.fill(Qt::transparent);
    return image;
}

struct ButtonBase {
    const char* name;
    const char* label;   // UTF-8
};
const ButtonBase kButtons[] = {
    {"btn_save", "저장하기"}, {"btn_init", "원래대로"}, {"btn_add", "+"},     {"btn_sub", "\u2212"},
    {"btn_play", "듣기"},     {"btn_stop", "중지"},     {"btn_help", "도움말"}, {"btn_change", "음성변조하기"},
};
struct StateSuffix {
    const char* suffix;
    ArtworkPainter::State state;
};
// The letters mislead: _D is the normal picture and _N the disabled one.
const StateSuffix kStates[] = {
    {"_C", ArtworkPainter::State::Pressed}, {"_O", ArtworkPainter::State::Hover},
    {"_D", ArtworkPainter::State::Normal},  {"_N", ArtworkPainter::State::Disabled},
};
// In lower case because packPicture() compares names after lowering them.
const char kFolder[] = "img_zel\\";

} // namespace

QImage ArtworkPainter::button(const QString& label, State state, int width, int height, bool large, double ratio)
{
    QImage image = canvas(width, height, QImage::Format_ARGB32, ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const Face face = faceFor(state, large);
    const qreal radius = large ? 6.0 : 4.0;
    // The face leaves the bottom row for a soft shadow.
    const QRectF body(0.5, 0.5 + face.sink, width - 1.0, height - 2.0);
    // With a height of 20 the outlined face covers rows 0 to 18, and the shadow, drawn first and
    // one pixel lower, shows in row 19. A pressed face sinks into that row, covering 1 to 19. The
    // half-pixel offsets make the one-pixel outline fill whole pixels at ratio 1.
    if (face.shadow) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 38));
        p.drawRoundedRect(body.translated(0, 1), radius, radius);
    }
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, face.top);
    fill.setColorAt(1, face.bottom);
    p.setBrush(fill);
    p.setPen(QPen(face.border, 1));
    p.drawRoundedRect(body, radius, radius);
    if (state == State::Hover) {
        // A thin inner light makes the hovered face glow.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, large ? 150 : 220), 1));
        // One pixel inside the outline, with a radius smaller by one, so both curves stay
        // parallel.
        p.drawRoundedRect(body.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    const bool symbol = label.size() == 1;
    // The small buttons are 57 wide, so longer labels get smaller type: one character 16, two or
    // three 12, four or more 11. The large button uses 15 whatever its label.
    const int px = large ? 15 : symbol ? 16 : label.size() >= 4 ? 11 : 12;
    p.setFont(labelFont(px, true));
    p.setPen(face.text);
    p.drawText(body.adjusted(0, -0.5, 0, -0.5), Qt::AlignCenter, label);
    return image;
}

QImage ArtworkPainter::sliderBar()
{
    // Groove rows, top to bottom; each doubles when stretched to the bar's height.
    static const QColor rows[4] = {QColor(0x7F, 0x9C, 0xC4), QColor(0xB4, 0xC8, 0xE6), QColor(0xD6, 0xE2, 0xF3),
                                   QColor(0xA9, 0xBC, 0xD8)};
    QImage image(64, kBarHeight, QImage::Format_RGB32);
    for (int y = 0; y < kBarHeight; ++y) {
        // Eight rows share four colours: y = 0 and 1 take rows[0], y = 6 and 7 take rows[3]. The
        // first column is then overwritten so that its top four pixels hold all four colours once.
        const QRgb c = rows[y * 4 / kBarHeight].rgb();
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, c);
    }
    // The top-left column is what the slider uses; the rows above must sit
    // in its first four pixels.
    for (int y = 0; y < 4; ++y)
        image.setPixel(0, y, rows[y].rgb());
    return image;
}

QImage ArtworkPainter::sliderThumb(bool dragged, double ratio)
{
    QImage image = canvas(kThumbWidth, kThumbHeight, QImage::Format_RGB32, ratio);
    QPainter p(&image);
    const QRectF r(0, 0, kThumbWidth, kThumbHeight);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    QColor border;
    QColor grip;
    if (dragged) {
        fill.setColorAt(0, QColor(0x5E, 0x92, 0xDC));
        fill.setColorAt(1, QColor(0x34, 0x66, 0xB2));
        border = QColor(0x22, 0x46, 0x7C);
        grip = QColor(0xE8, 0xF0, 0xFF);
    } else {
        fill.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        fill.setColorAt(1, QColor(0xD2, 0xE0, 0xF4));
        border = QColor(0x6E, 0x8E, 0xBC);
        grip = QColor(0x7F, 0x9C, 0xC4);
    }
    // Covers the canvas completely, which the format without alpha needs.
    p.fillRect(r, fill);
    p.setPen(border);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the - 1 to
    // keep the right and bottom edges inside.
    p.drawRect(QRect(0, 0, kThumbWidth - 1, kThumbHeight - 1));
    p.setPen(grip);
    // Three grip lines at x = 5, 7 and 9, centred on the 15-pixel width; they run from y = 6 to
    // 13, leaving six rows free above and below.
    for (int x = 5; x <= 9; x += 2)
        p.drawLine(x, 6, x, kThumbHeight - 7);
    return image;
}

// The layout is fixed at 200 x 150 logical pixels, and the coordinates below depend on it.
// Drawings inside the card stay above y = 56 or below y = 98, clear of the text band.
QImage ArtworkPainter::dropPicture(double ratio)
{
    const int w = 200;
    const int h = 150;
    QImage image = canvas(w, h, QImage::Format_ARGB32, ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A light card with a dashed edge: the place to drop.
    const QRectF card(1.5, 1.5, w - 3.0, h - 3.0);
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, QColor(0xF6, 0xF9, 0xFE));
    fill.setColorAt(1, QColor(0xE6, 0xEE, 0xFA));
    p.setBrush(fill);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(card, 12, 12);
    // The drop screen writes two lines across the middle: the edge stays out
    // of their way.
    p.setClipRegion(QRegion(0, 0, w, h) - QRegion(0, 56, w, 42));
    QPen dash(QColor(0x9C, 0xB6, 0xDC), 2, Qt::DashLine);
    // Dash lengths count in pen widths: with a pen of 2 this is 8 pixels drawn and 6 left out.
    dash.setDashPattern({4, 3});
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, 12, 12);
    p.setClipping(false);

    const QColor ink(0x8A, 0xAA, 0xDA);
    // Top: a sheet of music with an arrow coming down into the card.
    const QRectF sheet(84, 12, 32, 38);
    QPainterPath page;
    page.moveTo(sheet.topLeft());
    page.lineTo(sheet.right() - 9, sheet.top());
    page.lineTo(sheet.right(), sheet.top() + 9);
    page.lineTo(sheet.bottomRight());
    page.lineTo(sheet.bottomLeft());
    page.closeSubpath();
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::white);
    p.drawPath(page);
    // These two lines fold the corner that the outline cuts off by 9 pixels.
    p.drawLine(QPointF(sheet.right() - 9, sheet.top()), QPointF(sheet.right() - 9, sheet.top() + 9));
    p.drawLine(QPointF(sheet.right() - 9, sheet.top() + 9), QPointF(sheet.right(), sheet.top() + 9));
    // The note on the sheet.
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(95, 40), 3.6, 2.8);
    p.drawEllipse(QPointF(106, 37), 3.6, 2.8);
    p.setPen(QPen(ink, 1.6));
    // The stems start at the right side of the heads and are both 15 long, so the beam rises by
    // the same 3 pixels as the heads.
    p.drawLine(QPointF(98.3, 40), QPointF(98.3, 25));
    p.drawLine(QPointF(109.3, 37), QPointF(109.3, 22));
    p.setPen(QPen(ink, 2.4));
    p.drawLine(QPointF(98.3, 25), QPointF(109.3, 22));

    // Bottom: an open tray the file falls into, with a downward arrow.
    p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(72, 116);
    tray.lineTo(72, 134);
    tray.lineTo(128, 134);
    tray.lineTo(128, 116);
    p.drawPath(tray);
    p.drawLine(QPointF(100, 106), QPointF(100, 126));
    QPainterPath head;
    head.moveTo(93, 119);
    head.lineTo(100, 126);
    head.lineTo(107, 119);
    p.drawPath(head);
    return image;
}

// The list is built on the first call and kept, so the reference stays valid: eight buttons in
// four states plus four single pictures, 36 entries.
const std::vector<ArtworkPainter::Entry>& ArtworkPainter::packEntries()
{
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> list;
        for (const ButtonBase& b : kButtons)
            for (const StateSuffix& s : kStates)
                list.push_back({QByteArray(b.name) + s.suffix + ".tif", "tiff"});
        list.push_back({"slider_bar.bmp", "bmp"});
        list.push_back({"slider_tick_C.bmp", "bmp"});
        list.push_back({"slider_tick_D.bmp", "bmp"});
        list.push_back({"dragdrop.tif", "tiff"});
        return list;
    }();
    return entries;
}

// Upper and lower case do not matter, but the folder is required. "img_ZEL\btn_save_O.tif" finds
// btn_save with the hover state and is drawn as 57 x 20, or 114 x 40 pixels at ratio 2. An unknown
// name gives a null image. The slider bar takes no ratio, as its pixels are stretched anyway.
QImage ArtworkPainter::packPicture(const QByteArray& entryName, double ratio)
{
    QByteArray name = entryName.toLower();
    if (!name.startsWith(kFolder))
        return {};
    // sizeof counts the terminating zero, which is not part of the prefix.
    name.remove(0, sizeof(kFolder) - 1);
    if (name == "slider_bar.bmp")
        return sliderBar();
    // The _c picture is the dragged thumb, so the comparison doubles as the flag.
    if (name == "slider_tick_c.bmp" || name == "slider_tick_d.bmp")
        return sliderThumb(name == "slider_tick_c.bmp", ratio);
    if (name == "dragdrop.tif")
        return dropPicture(ratio);
    for (const ButtonBase& b : kButtons) {
        for (const StateSuffix& s : kStates) {
            if (name != (QByteArray(b.name) + s.suffix + ".tif").toLower())
                continue;
            const bool large = QByteArray(b.name) == "btn_change";
            return button(QString::fromUtf8(b.label), s.state, large ? 114 : 57, large ? 40 : 20, large, ratio);
        }
    }
    return {};
}

QImage ArtworkPainter::forRatio(const QImage& fromPack, const QByteArray& entryName, double ratio)
{
    // A null picture stays null, so an entry absent from the pack is not hidden by a drawing.
    if (fromPack.isNull() || ratio == 1)
        return fromPack;
    const QImage drawn = packPicture(entryName, ratio);
    // A picture whose name the painter does not know is kept as it came from the pack.
    return drawn.isNull() ? fromPack : drawn;
}
