/*
 * Checks the text and shape helpers by calling them directly and reading back strings or pixels.
 * Text cases measure their widths with one shared font instead of fixed pixel counts, so they do
 * not depend on the fonts installed. Drawing cases paint on a small white image, end the painter,
 * and then read single pixels just inside and just outside each expected edge.
 */
#include "widgets/DrawHelpers.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

QFontMetricsF metrics12()
{
    return QFontMetricsF(draw::textFont(12, false, draw::HintSingleBitPerPixelGridFit));
}

} // namespace

TEST(DrawHelpers, ShorteningKeepsWholeCharacters)
{
    const QFontMetricsF m = metrics12();
    const QString latin = QStringLiteral("abcdefgh");
    const QString band = QStringLiteral("조절,재생,저장 구간");
    struct Case { QString text; double width; QString expected; };
    // Lengths count in UTF-8 bytes, and the first cut drops four. "abcdefgh" has 8 bytes, so 8 - 4
    // = 4 keeps "abcd" before the dots. "abcd" has 4, so nothing is kept and only the dots remain,
    // even though they do not fit a width of 0.
    const Case cases[] = {
        {latin, m.horizontalAdvance(latin), latin},                                                  // fits exactly
        {latin, m.horizontalAdvance(QStringLiteral("abcd...")), QStringLiteral("abcd...")},          // four letters and dots
        {latin, 0, QStringLiteral("...")},                                                          // nothing fits
        {QStringLiteral("abc"), 0, QStringLiteral("abc")},                                          // under 4 bytes: never shortened
        {QStringLiteral("ab"), 1, QStringLiteral("ab")},
        {QStringLiteral("abcd"), 0, QStringLiteral("...")},
        // 27 bytes: 27 - 4 = 23 keeps "조절,재생,저장 " (21 bytes), never half of "구".
        {band, m.horizontalAdvance(QStringLiteral("조절,재생,저장 ...")), QStringLiteral("조절,재생,저장 ...")},
        {band, m.horizontalAdvance(QStringLiteral("조절,...")), QStringLiteral("조절,...")},
        {band, 0, QStringLiteral("...")},
        // A single Korean character is 3 bytes: drawn as it is.
        {QStringLiteral("구"), 0, QStringLiteral("구")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(draw::shortenToFit(c.text, c.width, m), c.expected) << c.text.toStdString() << " in " << c.width;
}

TEST(DrawHelpers, Utf8PrefixNeverSplitsACharacter)
{
    // The Korean character takes bytes 2 to 4. A limit of 3 would cut it and so keeps only "a", a
    // limit of 4 takes it whole, and a limit past the 5 bytes returns the full text.
    const QString t = QStringLiteral("a조b");   // 1 + 3 + 1 bytes
    EXPECT_EQ(draw::utf8Prefix(t, 0), QString());
    EXPECT_EQ(draw::utf8Prefix(t, 1), QStringLiteral("a"));
    EXPECT_EQ(draw::utf8Prefix(t, 3), QStringLiteral("a"));
    EXPECT_EQ(draw::utf8Prefix(t, 4), QStringLiteral("a조"));
    EXPECT_EQ(draw::utf8Prefix(t, 9), t);
}

TEST(DrawHelpers, DrawTextReturnsWhatWasDrawnAndDrawsIt)
{
    QImage img(200, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter g(&img);
    EXPECT_EQ(draw::drawText(g, 200, QString(), 12, false, 0xFF000000, 0, 1, 0, 0), QString());
    // With no room at all the dots are still drawn, and the return value is the shortened text,
    // not the one passed in.
    EXPECT_EQ(draw::drawText(g, 0, QStringLiteral("abcdefgh"), 12, false, 0xFF000000, 0, 1, 10, 5),
              QStringLiteral("..."));
    EXPECT_EQ(draw::drawText(g, 180, QStringLiteral("박자(0)"), 12, false, 0xFF000000, 0, 1, 10, 5),
              QStringLiteral("박자(0)"));
    g.end();
    // Counts pixels darker than middle grey. The exact shapes depend on the font, so the check
    // only asks for more than a few of them.
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 20);
}

TEST(DrawHelpers, OutlineCoversWidthPlusOneByHeightPlusOne)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner scope destroys the painter, which ends the painting before the pixels are
        // read.
        QPainter g(&img);
        draw::outlineRectangle(g, 2, 3, 10, 5, 0xFF000000);
    }
    const QRgb black = 0xFF000000;
    // Starting at (2, 3) with width 10 and height 5, the edges lie on x = 2 and 12 and on y = 3
    // and 8. The outline therefore covers 11 by 6 pixels, and x = 13 and y = 9 stay white.
    EXPECT_EQ(img.pixel(2, 3), black);
    EXPECT_EQ(img.pixel(12, 3), black);
    EXPECT_EQ(img.pixel(2, 8), black);
    EXPECT_EQ(img.pixel(12, 8), black);
    EXPECT_EQ(img.pixel(7, 8), black);
    EXPECT_NE(img.pixel(13, 3), black);
    EXPECT_NE(img.pixel(2, 9), black);
    EXPECT_NE(img.pixel(7, 5), black);    // inside stays empty
}

TEST(DrawHelpers, FillsBlendTheirAlpha)
{
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter g(&img);
        // The top byte of the colour is its alpha: 0x64 is 100 of 255, so black over white leaves
        // about 155. The tolerance of 2 allows for rounding in the blend.
        draw::fillRectangle(g, 0, 0, 5, 10, 0x64000000);
        draw::fillBar(g, 7, 2, 4, 0xFFFF0000);
    }
    EXPECT_NEAR(qRed(img.pixel(1, 1)), 255 - 100, 2);
    EXPECT_EQ(img.pixel(6, 1), 0xFFFFFFFFu);
    // The bar is one pixel wide at x = 7 and covers rows 2 to 5: it starts at 2 and is 4 high. The
    // neighbouring columns and row 6 keep the white.
    EXPECT_EQ(img.pixel(7, 2), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(7, 5), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(7, 6), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(8, 3), 0xFFFFFFFFu);
}
