// High-density screens: the screens draw at the device pixel ratio of the
// picture they are given, in the layout's logical coordinates. The window and
// its controls take the ratio of their screen: the suite runs these tests
// again with QT_SCALE_FACTOR 1.5 and 2 (see tests/CMakeLists.txt).
#include "TestSupport.h"
#include "WindowFixture.h"

#include "screens/CStatusEdit.h"
#include "widgets/ArtworkPainter.h"
#include "widgets/CButtonImageText.h"
#include "widgets/CSliderCtrlEx.h"
#include "widgets/ImagePack.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using testsupport::EditWindow;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGrey = 0xFF808080;   // outline of an unchanged cell

// A window on the edit screen: 40 cells of a loud sine, the range 10..20.
struct DenseWindow : EditWindow {
    DenseWindow() : EditWindow(testsupport::Tone{.chunks = 40, .amplitude = 0.9}) { session().setRange({10, 20}); }
};

// The edit screen drawn into a fresh white picture at the given ratio.
QImage drawEdit(CDlgZEL* w, double ratio)
{
    const int width = w->width();
    const int height = w->height();
    QImage image(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(kWhite);
    w->editScreen()->draw(width, height, image);
    return image;
}

// The device coordinate of a logical one.
int device(double logical, double ratio)
{
    return static_cast<int>(std::lround(logical * ratio));
}

// Lengths of the runs of a colour along a device row.
std::vector<int> runs(const QImage& image, int y, int x0, int x1, QRgb colour)
{
    std::vector<int> out;
    int run = 0;
    for (int x = x0; x < x1; ++x) {
        if (image.pixel(x, y) == colour) {
            ++run;
        } else if (run > 0) {
            out.push_back(run);
            run = 0;
        }
    }
    if (run > 0)
        out.push_back(run);
    return out;
}

// Mean difference of two pictures of one size, per channel (0..255).
double meanDifference(const QImage& first, const QImage& second)
{
    const QImage a = first.convertToFormat(QImage::Format_ARGB32);
    const QImage b = second.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q))
                   + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

QString pictureDir()
{
    const QString dir = QStringLiteral(ZEL_BUILD_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(HighDensity, TextIsDrawnAtTheDeviceResolution)
{
    DenseWindow w;
    const QImage one = drawEdit(w.window.get(), 1);
    const QImage two = drawEdit(w.window.get(), 2);
    two.save(pictureDir() + QStringLiteral("/edit-ratio2.png"));

    // The tempo label: logical box 10, 80, 150 x 24.
    const QRect box(10, 80, 150, 24);
    int ink = 0, detailed = 0, differing = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb a = two.pixel(2 * x, 2 * y), b = two.pixel(2 * x + 1, 2 * y);
            const QRgb c = two.pixel(2 * x, 2 * y + 1), d = two.pixel(2 * x + 1, 2 * y + 1);
            const bool inked = a != kWhite || b != kWhite || c != kWhite || d != kWhite;
            if (!inked)
                continue;
            ++ink;
            detailed += !(a == b && a == c && a == d);
            for (QRgb p : {a, b, c, d})
                differing += p != one.pixel(x, y);
        }
    }
    ASSERT_GT(ink, 50) << "the label is drawn";
    // A ratio-1 picture enlarged would have no 2 x 2 block with two colours.
    RecordProperty("inked_blocks", ink);
    RecordProperty("blocks_with_detail", detailed);
    EXPECT_GT(detailed, ink / 4) << detailed << " of " << ink << " inked 2x2 blocks have detail";
    EXPECT_GT(differing, ink / 2) << "device pixels differing from the enlarged ratio-1 picture";
}

TEST(HighDensity, OutlinesAndBarsMeetWithoutSeams)
{
    DenseWindow w;
    for (double ratio : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage image = drawEdit(w.window.get(), ratio);
        image.save(pictureDir() + QStringLiteral("/edit-ratio%1.png").arg(ratio));
        const int oneLow = static_cast<int>(std::floor(ratio));
        const int oneHigh = static_cast<int>(std::ceil(ratio));

        // Across the strip near its bottom: cells 30..34 (logical x
        // 310..359, no marker there) are grey outlines and red bars, nothing
        // white between.
        const int y = device(77, ratio);
        const int x0 = device(310, ratio), x1 = device(360, ratio);
        for (int x = x0; x < x1; ++x) {
            const QRgb p = image.pixel(x, y);
            ASSERT_TRUE(p == kGrey || p == 0xFFFF0000u) << "seam at device x " << x << ": " << std::hex << p;
        }
        // Each outline is one logical pixel wide, two neighbouring cells
        // sharing theirs.
        for (int run : runs(image, y, x0, x1, kGrey))
            EXPECT_TRUE(run >= oneLow && run <= oneHigh) << "outline " << run << " device pixels wide";

        // The top and bottom edges (logical rows 30 and 80) down a column
        // in the middle of a cell: one logical pixel each.
        const int column = device(315.5, ratio);
        std::vector<int> edges;
        int run = 0;
        for (int dy = device(28, ratio); dy < device(83, ratio); ++dy) {
            if (image.pixel(column, dy) == kGrey) {
                ++run;
            } else if (run > 0) {
                edges.push_back(run);
                run = 0;
            }
        }
        ASSERT_EQ(edges.size(), 2u);
        for (int edge : edges)
            EXPECT_TRUE(edge >= oneLow && edge <= oneHigh) << "edge " << edge << " device pixels high";
    }
}

// What the running window does at its screen's ratio.
TEST(HighDensity, WindowAndControlsDrawAtTheScreenRatio)
{
    DenseWindow w;
    const double ratio = w->devicePixelRatioF();
    const QImage* back = w->backBufferSlot();
    EXPECT_EQ(back->devicePixelRatio(), ratio);
    EXPECT_EQ(back->width(), static_cast<int>(std::ceil(w->width() * ratio)));
    EXPECT_EQ(back->height(), static_cast<int>(std::ceil(w->height() * ratio)));

    auto* save = w->editScreen()->button(CStatusEdit::Save);
    EXPECT_EQ(save->buffer().devicePixelRatio(), ratio);
    EXPECT_EQ(save->buffer().width(), static_cast<int>(std::ceil(save->width() * ratio)));
    EXPECT_EQ(w->editScreen()->slider()->buffer().devicePixelRatio(), ratio);

    const QImage shot = w->grab().toImage();
    EXPECT_EQ(shot.devicePixelRatio(), ratio);
    shot.save(pictureDir() + QStringLiteral("/window-ratio%1.png").arg(ratio));
}

TEST(HighDensity, HitTestsLandOnTheSameControls)
{
    DenseWindow w;
    auto* edit = w->editScreen();
    // Logical points: the same control at every ratio.
    for (int b = 0; b < CStatusEdit::ButtonCount; ++b) {
        auto* button = edit->button(static_cast<CStatusEdit::Button>(b));
        const QRect r = button->geometry();
        for (QPoint p : {r.topLeft(), r.center(), r.bottomRight()})
            EXPECT_EQ(w->childAt(p), button) << b << " at " << p.x() << "," << p.y();
        EXPECT_NE(w->childAt(r.topLeft() - QPoint(1, 1)), button);
    }
    // A left click on the last pixel column of cell 15 (logical x 160..169)
    // marks it as the start, a right click on cell 30 as the end.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10 + 150 + 9, 55));
    EXPECT_EQ(w->session().range().first, 15);
    QTest::mouseClick(w.window.get(), Qt::RightButton, Qt::NoModifier, QPoint(10 + 300, 79));
    EXPECT_EQ(w->session().range().last, 30);
}

// The pictures the program draws for a denser screen are the pack's own,
// drawn again: at ratio 1 the same picture, at 2 the same logical size.
TEST(HighDensity, ArtworkRedrawnAtARatioMatchesThePack)
{
    for (const ArtworkPainter::Entry& entry : ArtworkPainter::packEntries()) {
        const QByteArray name = "img_ZEL\\" + entry.name;
        SCOPED_TRACE(name.constData());
        const QImage fromPack = ImagePack::shared().loadImage(name);
        ASSERT_FALSE(fromPack.isNull());
        // Close, not exact: the pack went through TIFF's unpremultiplied
        // alpha, and text hints a little differently in a scaled process.
        const QImage one = ArtworkPainter::packPicture(name, 1);
        ASSERT_EQ(one.size(), fromPack.size());
        EXPECT_LT(meanDifference(one, fromPack), 6.0);
        const QImage two = ArtworkPainter::forRatio(fromPack, name, 2);
        EXPECT_EQ(two.deviceIndependentSize(), QSizeF(fromPack.size()));
    }
    // Telling pictures apart: another state of the same button is far off.
    EXPECT_GT(meanDifference(ArtworkPainter::packPicture("img_ZEL\\btn_save_O.tif"),
                             ImagePack::shared().loadImage("img_ZEL\\btn_save_D.tif")),
              6.0);
    // Buttons show the redrawn pictures at the window's ratio.
    DenseWindow w;
    const double ratio = w->devicePixelRatioF();
    EXPECT_EQ(w->editScreen()->button(CStatusEdit::Save)->currentImage().devicePixelRatio(), ratio);
    // Without a pack there is nothing to redraw.
    EXPECT_TRUE(ArtworkPainter::forRatio(QImage(), "img_ZEL\\btn_save_D.tif", 2).isNull());
}
