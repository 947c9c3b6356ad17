#pragma once
#include <QFont>
#include <QRgb>
#include <QString>

class QImage;
class QPainter;
class QFontMetricsF;
class QSize;
class QPoint;

// The small drawing routines every screen uses. Colours are ARGB.
namespace draw {

enum Align { AlignNear = 0, AlignCenter = 1, AlignFar = 2 };
enum Hint { HintDefault = 0, HintSingleBitPerPixelGridFit = 1 };

// The family every on-screen text asks for; start-up maps it to an installed
// Korean font.
inline QString fontFamily() { return QStringLiteral("돋움"); }

// Font of the given pixel size; hint 1 draws without anti-aliasing.
QFont textFont(int pixelSize, bool bold, int hint = HintDefault, bool underline = false);

// Writes one line into the box (left, top, boxWidth, 2 x size), centred
// vertically, not clipped. A text wider than the box is shortened with "..."
// (see shortenToFit). Returns the text as drawn.
QString drawText(QPainter& g, int boxWidth, const QString& text, int size, bool bold, QRgb color,
                 int align, int hint, double left, double top);

// The fitting loop alone: while the text is wider than boxWidth and at least
// 4 bytes long (UTF-8), keep its longest beginning of whole characters that
// is at most (bytes - 4) long and append "...".
QString shortenToFit(const QString& text, double boxWidth, const QFontMetricsF& metrics);

// Longest beginning of whole characters whose UTF-8 form has at most maxBytes.
QString utf8Prefix(const QString& text, int maxBytes);

// Pen and opacity for text in an ARGB colour, so that its alpha blends on
// every glyph path (changes the painter's opacity: save and restore around it).
void setTextColour(QPainter& g, QRgb color);

void fillRectangle(QPainter& g, int x, int y, int width, int height, QRgb color);
// Four one-pixel sides; covers width + 1 by height + 1 pixels.
void outlineRectangle(QPainter& g, int x, int y, int width, int height, QRgb color);
// A filled rectangle one pixel wide.
void fillBar(QPainter& g, int x, int y, int height, QRgb color);

// A transparent picture of logical size at the given device pixel ratio:
// drawn on in logical coordinates, it holds one pixel per screen pixel.
QImage deviceImage(const QSize& logical, double ratio);
// Its size in pixels: whole screen pixels covering the logical size.
QSize deviceSize(const QSize& logical, double ratio);
// The window's picture under a control at logical position at, copied into
// the control's own picture (same ratio) as its background.
void copyBackground(QPainter& g, const QImage& windowPicture, const QPoint& at);

} // namespace draw
