/*
 * Draws one picture on a 64-unit grid and lets the painter scale it to the size asked for; the
 * icon is that picture drawn afresh at seven sizes, not one bitmap resized.
 */
#include "app/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

QImage appIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, QColor(0xff, 0xff, 0xff));
    bg.setColorAt(1, QColor(0xca, 0xda, 0xef));
    p.setPen(QPen(QColor(0x7a, 0x8a, 0xa6), 2));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    // Top and height of each bar. Top plus half the height is 32 throughout (28 + 4, 10 + 22),
    // which centres the bars on the grid.
    const int bars[][2] = {{28, 8}, {20, 24}, {14, 36}, {22, 20}, {10, 44}, {18, 28}, {26, 12}};
    for (int i = 0; i < 7; ++i)
        p.drawRoundedRect(QRectF(10 + 7 * i, bars[i][0], 4, bars[i][1]), 1, 1);
    return image;
}

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}
