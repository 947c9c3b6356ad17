// Every screen drawn headless at the smallest and a large window size. The
// pictures land in the build folder (screenshots/) for a person to look at;
// the assertions check what the pictures must show.
#include "TestSupport.h"
#include "WindowFixture.h"

#include "screens/CStatusEdit.h"
#include "screens/CStatusProgress.h"
#include "widgets/CButtonImageText.h"
#include "widgets/UmEvents.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::TestWindow;

namespace {

QString pictureDir()
{
    const QString dir = QStringLiteral(ZEL_BUILD_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

void fillWithSound(CDlgZEL* w, int chunks)
{
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    w->session().setFormat(f);
    auto pcm = testsupport::sine16(440, chunks * 4096.0 / 44100, 44100, 2, 0.8);
    // A louder second half, so the strip shows a shape.
    for (size_t i = pcm.size() / 2; i + 1 < pcm.size(); i += 2) {
        auto v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
        v = static_cast<int16_t>(v / 3);
        pcm[i] = static_cast<uint8_t>(v & 0xFF);
        pcm[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    testsupport::appendChunks(w->session().chunks(), pcm, f);
    w->session().setRange({0, w->session().chunks().count() - 1});
}

QImage grab(CDlgZEL* w)
{
    QCoreApplication::processEvents();
    return w->grab().toImage();
}

} // namespace

TEST(ScreenPictures, EveryScreenAtSmallAndLargeSizes)
{
    const QString dir = pictureDir();
    for (const QSize size : {QSize(396, 226), QSize(900, 420)}) {
        TestWindow w(size.width(), size.height());
        fillWithSound(w.window.get(), 120);
        auto* edit = w->editScreen();
        w->editScreen()->setSelection(30, 250);
        edit->stepTempo(+3);
        edit->stepPitch(-2);
        // The modes on, so that their line at the bottom left shows.
        w.session().setReducingVocals(true);
        for (const auto& c : w->session().chunks()) {
            if (c->chunkIndex() >= 3 && c->chunkIndex() <= 12) {
                std::lock_guard<std::mutex> g(c->lock());
                c->replaceWorkingLocked(std::vector<uint8_t>(100));
            }
        }
        const QString suffix = QStringLiteral("-%1x%2.png").arg(w->width()).arg(w->height());
        const struct { ScreenId screen; const char* name; } screens[] = {
            {ScreenId::Drop, "drop"}, {ScreenId::Loading, "loading"}, {ScreenId::Edit, "edit"},
            {ScreenId::Saving, "saving"}, {ScreenId::Processing, "processing"}, {ScreenId::Help, "help"},
        };
        for (const auto& s : screens) {
            w->switchScreen(s.screen);
            const QImage picture = grab(w.window.get());
            ASSERT_TRUE(picture.save(dir + QLatin1Char('/') + QLatin1String(s.name) + suffix)) << s.name;
        }
    }
}

TEST(ScreenPictures, EditScreenShowsRangeChangesAndControls)
{
    TestWindow w(640, 300);
    fillWithSound(w.window.get(), 100);
    auto* edit = w->editScreen();
    w->editScreen()->setSelection(30, 60);
    {
        std::lock_guard<std::mutex> g(w->session().chunks().at(4).lock());
        w->session().chunks().at(4).replaceWorkingLocked({});
    }
    w->switchScreen(ScreenId::Edit);
    const QImage* bb = w->backBufferSlot();
    // Chunk 4 changed: pink outline; chunk 10 not: grey.
    EXPECT_EQ(bb->pixel(10 + 40, 30), 0xFFFFC0CBu);
    EXPECT_EQ(bb->pixel(10 + 100, 80), 0xFF808080u);
    // The band's line runs from the start marker to the end of the end chunk.
    auto isGreenish = [](QRgb p) { return qGreen(p) > qRed(p) + 20 && qGreen(p) > qBlue(p) + 20; };
    EXPECT_TRUE(isGreenish(bb->pixel(10 + 30 + 2, 40)));
    EXPECT_TRUE(isGreenish(bb->pixel(10 + 70 - 1, 40)) || bb->pixel(10 + 70 - 1, 40) != bb->pixel(10 + 80, 40));
    EXPECT_FALSE(isGreenish(bb->pixel(10 + 90, 40)));
    // The start marker's translucent cell darkens the background between bars.
    EXPECT_LT(qGray(bb->pixel(10 + 30 + 5, 31)), 250);
    EXPECT_GE(qGray(bb->pixel(10 + 300 + 5, 31)), 250);
    // Controls visible only on the edit screen.
    EXPECT_TRUE(edit->button(CStatusEdit::Save)->isVisible());
    w->switchScreen(ScreenId::Help);
    EXPECT_FALSE(edit->button(CStatusEdit::Save)->isVisible());
}

TEST(ScreenPictures, ProcessingVeilDarkensTheEditScreen)
{
    TestWindow w(640, 300);
    fillWithSound(w.window.get(), 10);
    w->switchScreen(ScreenId::Edit);
    const QRgb before = w->backBufferSlot()->pixel(300, 250);
    w->switchScreen(ScreenId::Processing);
    const QRgb after = w->backBufferSlot()->pixel(300, 250);
    EXPECT_EQ(before, 0xFFFFFFFFu);
    EXPECT_NEAR(qRed(after), 255 - 100, 3);   // black at alpha 100 over white
    EXPECT_FALSE(w->editScreen()->button(CStatusEdit::Save)->isVisible());
}

TEST(ScreenPictures, VeilShowsTheEditScreenAsItIsNow)
{
    // Playback ends only at its next chunk, so a position report can arrive
    // after the switch: the cursor moves under the veil, and the timer's later
    // frames keep it there.
    TestWindow w(640, 300);
    fillWithSound(w.window.get(), 100);
    w->editScreen()->setSelection(0, 300);
    w->switchScreen(ScreenId::Edit);
    w->switchScreen(ScreenId::Processing);
    const QImage* bb = w->backBufferSlot();
    // Chunk 25, above its bars, in the buffer's device pixels.
    const QPoint cell = (QPointF(10 + 250 + 5, 34) * bb->devicePixelRatio()).toPoint();
    auto isGreenish = [](QRgb p) { return qGreen(p) > qRed(p) + 15 && qGreen(p) > qBlue(p) + 15; };
    EXPECT_FALSE(isGreenish(bb->pixel(cell)));
    QCoreApplication::postEvent(w.window.get(), new UmEvent(UM_PLAY_POSITION, &w->session().chunks().at(25)));
    QCoreApplication::sendPostedEvents(w.window.get());
    ASSERT_EQ(w->editScreen()->playCursor(), 250);
    const QRgb cursor = bb->pixel(cell);
    EXPECT_TRUE(isGreenish(cursor));
    EXPECT_LT(qGreen(cursor), 200);   // under the veil
    auto* processing = static_cast<CStatusProgress*>(w->screen(ScreenId::Processing));
    const unsigned frame = processing->frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return processing->frame() != frame; }, 5000));
    EXPECT_EQ(bb->pixel(cell), cursor);
}
