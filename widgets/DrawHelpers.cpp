#include "widgets/DrawHelpers.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace draw {

QFont textFont(int pixelSize, bool bold, int hint, bool underline)
{
    QFont font(fontFamily());
    font.setPixelSize(pixelSize > 0 ? pixelSize : 1);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setStyleHint(QFont::SansSerif,
                      hint == HintSingleBitPerPixelGridFit ? QFont::NoAntialias : QFont::PreferDefault);
    return font;
}

QString utf8Prefix(const QString& text, int maxBytes)
{
    int bytes = 0;
    int end = 0;
    for (int i = 0; i < text.size();) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (bytes + len > maxBytes)
            break;
        bytes += len;
        i += pair ? 2 : 1;
        end = i;
    }
    return text.left(end);
}

QString shortenToFit(const QString& text, double boxWidth, const QFontMetricsF& metrics)
{
    QString t = text;
    for (;;) {
        if (boxWidth >= metrics.horizontalAdvance(t))
            return t;
        const int bytes = static_cast<int>(t.toUtf8().size());
        if (bytes < 4)
            return t;
        t = utf8Prefix(t, bytes - 4) + QStringLiteral("...");
    }
}

void setTextColour(QPainter& g, QRgb color)
{
    // Glyphs drawn without anti-aliasing are copied into the image in the pen
    // colour without blending, so a translucent pen would come out opaque and
    // dark; the painter's opacity is blended on every path.
    g.setPen(QColor(qRed(color), qGreen(color), qBlue(color)));
    g.setOpacity(g.opacity() * qAlpha(color) / 255.0);
}

QString drawText(QPainter& g, int boxWidth, const QString& text, int size, bool bold, QRgb color,
                 int align, int hint, double left, double top)
{
    if (text.isEmpty())
        return {};
    const QFont font = textFont(size, bold, hint);
    const QString fitted = shortenToFit(text, boxWidth, QFontMetricsF(font));

    Qt::Alignment h = Qt::AlignLeft;
    if (align == AlignCenter)
        h = Qt::AlignHCenter;
    else if (align == AlignFar)
        h = Qt::AlignRight;

    g.save();
    g.setFont(font);
    setTextColour(g, color);
    g.setRenderHint(QPainter::TextAntialiasing, hint != HintSingleBitPerPixelGridFit);
    g.drawText(QRectF(left, top, boxWidth, 2.0 * size), static_cast<int>(h | Qt::AlignVCenter) | Qt::TextDontClip | Qt::TextSingleLine, fitted);
    g.restore();
    return fitted;
}

void fillRectangle(QPainter& g, int x, int y, int width, int height, QRgb color)
{
    g.fillRect(QRect(x, y, width, height), QColor::fromRgba(color));
}

void outlineRectangle(QPainter& g, int x, int y, int width, int height, QRgb color)
{
    // Four separate one-pixel sides (translucent corners get two coats, as
    // the picture expects). Filled, not stroked: at a fractional pixel ratio
    // a side then covers exactly the screen pixels a one-pixel fill beside it
    // leaves free, so nothing doubles or gaps.
    fillRectangle(g, x, y, width + 1, 1, color);
    fillRectangle(g, x, y + height, width + 1, 1, color);
    fillRectangle(g, x, y, 1, height + 1, color);
    fillRectangle(g, x + width, y, 1, height + 1, color);
}

void fillBar(QPainter& g, int x, int y, int height, QRgb color)
{
    fillRectangle(g, x, y, 1, height, color);
}

QSize deviceSize(const QSize& logical, double ratio)
{
    return QSize(static_cast<int>(std::ceil(logical.width() * ratio)), static_cast<int>(std::ceil(logical.height() * ratio)));
}

QImage deviceImage(const QSize& logical, double ratio)
{
    QImage image(deviceSize(logical, ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

void copyBackground(QPainter& g, const QImage& windowPicture, const QPoint& at)
{
    g.save();
    g.setCompositionMode(QPainter::CompositionMode_Source);
    g.drawImage(QPointF(-at.x(), -at.y()), windowPicture);
    g.restore();
}

} // namespace draw
