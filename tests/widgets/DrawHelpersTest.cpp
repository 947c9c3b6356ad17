/*
 * Tests the drawing helpers by painting into small images and reading the pixels back. The text
 * tests cover shortening by UTF-8 byte counts without cutting a character, and the string that
 * drawText() reports as drawn. The shape tests pin down the exact pixel extents of outlines,
 * rectangles and bars. The final test paints each case twice, once opaque to learn which pixels it
 * covers and once translucent, and compares the result with a blend computed here. A painter is
 * always finished before its image is read.
 */
#include "widgets/DrawHelpers.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Expected widths are measured with the same font and hint that are used for shortening, so the
// cases hold for whichever font the system supplies.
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
    // Several widths are exactly the width of the expected result, so a text that just fits must
    // be accepted. At width 0 the dots remain although they are wider than the space.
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
    const QString t = QStringLiteral("a조b");   // 1 + 3 + 1 bytes
    EXPECT_EQ(draw::utf8Prefix(t, 0), QString());
    // Length 3 covers "a" and two of the three bytes of the Korean character, so the whole
    // character is dropped; length 4 includes it. A length beyond the 5 bytes returns the full
    // text.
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
    // Empty text yields an empty result. With width 0 the dots are still drawn and returned, and a
    // text that fits comes back unchanged.
    EXPECT_EQ(draw::drawText(g, 200, QString(), 12, false, 0xFF000000, 0, 1, 0, 0), QString());
    EXPECT_EQ(draw::drawText(g, 0, QStringLiteral("abcdefgh"), 12, false, 0xFF000000, 0, 1, 10, 5),
              QStringLiteral("..."));
    EXPECT_EQ(draw::drawText(g, 180, QStringLiteral("박자(0)"), 12, false, 0xFF000000, 0, 1, 10, 5),
              QStringLiteral("박자(0)"));
    g.end();
    // Counts dark pixels to show that something was really painted, not just returned. The
    // threshold is low because the shapes of the glyphs depend on the font.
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
        QPainter g(&img);
        // The right side is at 2 + 10 = 12 and the bottom at 3 + 5 = 8, both included, which makes
        // 11 by 6 pixels. Column 13 and row 9 must stay white.
        draw::outlineRectangle(g, 2, 3, 10, 5, 0xFF000000);
    }
    const QRgb black = 0xFF000000;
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
        // Alpha 0x64 is 100, so black over white leaves 255 - 100 = 155. The rectangle covers
        // columns 0 to 4.
        draw::fillRectangle(g, 0, 0, 5, 10, 0x64000000);
        // A bar is one pixel wide and here covers rows 2 to 5, since 2 + 4 = 6 is the first row
        // left alone.
        draw::fillBar(g, 7, 2, 4, 0xFFFF0000);
    }
    EXPECT_NEAR(qRed(img.pixel(1, 1)), 255 - 100, 2);
    EXPECT_EQ(img.pixel(6, 1), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(7, 2), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(7, 5), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(7, 6), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(8, 3), 0xFFFFFFFFu);
}

namespace {

// A picture with a different colour in every pixel, to blend over.
QImage picture(int w, int h)
{
    // One step to the right changes red by 7 and one step down changes green by 23, modulo 256, so
    // neighbouring pixels differ and a misplaced stroke would show.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7) % 256, (y * 23 + 40) % 256, ((x + y) * 5 + 90) % 256));
    return img;
}

// The expected result for one translucent stroke over an opaque pixel. Adding 127 before dividing
// by 255 rounds to the nearest value: alpha 150 with colour 0 over 255 gives (255 * 105 + 127) /
// 255 = 105. The result is opaque.
QRgb blend(QRgb under, QRgb colour)
{
    const int a = qAlpha(colour);
    auto mix = [a](int u, int c) { return (c * a + u * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(under), qRed(colour)), mix(qGreen(under), qGreen(colour)), mix(qBlue(under), qBlue(colour)));
}

// The largest difference among red, green and blue; alpha is left out.
int channelError(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

// Every translucent colour the screens draw with, over white and over a
// picture. The same drawing in the opaque colour shows which pixels it
// covers; there the translucent one must blend by its alpha, and leave every
// other pixel as it was.
TEST(DrawHelpers, TranslucentColoursBlendOverWhiteAndPictures)
{
    using Draw = void (*)(QPainter&, QRgb);
    // twice: pixels two strokes cover (the outline's sides meet at its corners).
    struct Case { const char* what; QRgb colour; Draw paint; std::vector<QPoint> twice = {}; };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // type Draw.
    const Draw invitation = [](QPainter& g, QRgb c) {
        draw::drawText(g, 300, QStringLiteral("음악 및 동영상파일을 끌어오기( wav, mp3... )"), 12, false, c,
                       draw::AlignCenter, draw::HintSingleBitPerPixelGridFit, 0, 4);
    };
    const Draw band = [](QPainter& g, QRgb c) {
        draw::drawText(g, 200, QStringLiteral("조절,재생,저장 구간"), 12, false, c, draw::AlignCenter,
                       draw::HintSingleBitPerPixelGridFit, 20, 4);
    };
    const Draw smoothText = [](QPainter& g, QRgb c) {
        draw::drawText(g, 200, QStringLiteral("처리중 Abc"), 12, true, c, draw::AlignNear, draw::HintDefault, 10, 4);
    };
    const Draw cell = [](QPainter& g, QRgb c) { draw::fillRectangle(g, 40, 2, 10, 25, c); };
    const Draw overlay = [](QPainter& g, QRgb c) { draw::fillRectangle(g, 0, 0, 300, 32, c); };
    // With height 1 the outline is two adjacent rows, 10 and 11, running from column 30 to 230.
    // Its four corner pixels are listed as twice in the table below.
    const Draw outline = [](QPainter& g, QRgb c) { draw::outlineRectangle(g, 30, 10, 200, 1, c); };
    const Draw bar = [](QPainter& g, QRgb c) { draw::fillBar(g, 100, 3, 20, c); };
    const Case cases[] = {
        {"drop screen invitation", 0x96FF0000, invitation},
        {"range band text", 0x640000FF, band},
        {"anti-aliased text", 0x80336699, smoothText},
        {"start marker cell", 0x64646464, cell},
        {"end marker cell", 0x64323232, cell},
        {"play cursor cell", 0x64329632, cell},
        {"progress overlay", 0x64000000, overlay},
        {"range band line", 0x64006400, outline, {{30, 10}, {30, 11}, {230, 10}, {230, 11}}},
        {"bar", 0x80FF0000, bar},
    };
    for (const bool onPicture : {false, true}) {
        // A new QImage holds undefined pixels, so the plain background has to be filled with white
        // before use.
        QImage under = onPicture ? picture(300, 32) : QImage(300, 32, QImage::Format_RGB32);
        if (!onPicture)
            under.fill(Qt::white);
        for (const Case& c : cases) {
            // Same colour with full alpha, so that every fully covered pixel takes exactly this
            // value.
            const QRgb opaque = c.colour | 0xFF000000u;
            // Anti-aliased edges are partly covered: only fully covered pixels
            // (those the opaque colour owns) have a known blend.
            QImage ink = under.copy();
            {
                QPainter g(&ink);
                c.paint(g, opaque);
            }
            QImage drawn = under.copy();
            {
                QPainter g(&drawn);
                c.paint(g, c.colour);
            }
            int covered = 0;
            int worst = 0;
            int touchedOutside = 0;
            for (int y = 0; y < under.height(); ++y) {
                for (int x = 0; x < under.width(); ++x) {
                    const QRgb u = under.pixel(x, y);
                    const QRgb i = ink.pixel(x, y);
                    const QRgb d = drawn.pixel(x, y);
                    // Three kinds of pixel: not touched by the opaque drawing, where nothing may
                    // change; fully covered, where the blend is checked; and partly covered edges,
                    // which match neither branch and are skipped.
                    if (i == u) {
                        touchedOutside += d != u;
                    } else if ((i & 0xFFFFFFu) == (opaque & 0xFFFFFFu)) {
                        ++covered;
                        const bool overlap = std::find(c.twice.begin(), c.twice.end(), QPoint(x, y)) != c.twice.end();
                        const QRgb once = blend(u, c.colour);
                        // A pixel covered by two strokes is blended twice. For the band line over
                        // white, red goes from 255 to 155 after one stroke and to 94 after the
                        // second.
                        worst = std::max(worst, channelError(d, overlap ? blend(once, c.colour) : once));
                    }
                }
            }
            const std::string where = std::string(c.what) + (onPicture ? " over a picture" : " over white");
            // Without this check a drawing that painted nothing would pass the other two. The
            // tolerance of 2 below allows for different rounding in the painter.
            EXPECT_GT(covered, 5) << where;
            EXPECT_LE(worst, 2) << where;
            EXPECT_EQ(touchedOutside, 0) << where;
        }
    }
}
