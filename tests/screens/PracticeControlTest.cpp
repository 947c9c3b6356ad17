// The practice keys of the edit screen through the window's own input: P
// previews, L loops, and the graph's tooltip tells the times.
#include "DiskAudio.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "WindowFixture.h"

#include "sound/session/EditSession.h"
#include "screens/CStatusEdit.h"
#include "widgets/ControlTooltip.h"

#include <QTest>
#include <gtest/gtest.h>

using testsupport::EditWindow;

namespace {

constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kLoopMark = 0xFF0064C8;

} // namespace

TEST(PracticeControl, PPreviewsTheRangeLikePlayAndStopsLikeIt)
{
    diskaudio::Capture capture;
    EditWindow w({.chunks = 6});
    w.session().setRange({1, 4});
    // Looping, so that it is still playing when looked at.
    w.key(Qt::Key_L);
    w.key(Qt::Key_P);
    EXPECT_TRUE(w.playing());
    EXPECT_TRUE(w.session().previewing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.pixel(w->width() - 2, w->height() - 2) == kYellow; }, 60000));
    w.key(Qt::Key_L);
    ASSERT_TRUE(w.waitIdle());
    QTest::qWait(1);   // the worker's closing redraw
    EXPECT_EQ(w.edit()->playCursor(), 40) << "the cursor stops on the range's last cell";
    EXPECT_EQ(w.pixel(w->width() - 2, w->height() - 2), 0xFFFFFFFFu);
    EXPECT_GT(diskaudio::split(capture.bytes(), 0).payload.size(), 3u * 16384);

    // Whatever plays, P, Space, F1 and "중지" stop it.
    struct Stopper { const char* name; std::function<void(EditWindow&)> stop; };
    const Stopper stoppers[] = {
        {"P", [](EditWindow& pw) { pw.key(Qt::Key_P); }},
        {"Space", [](EditWindow& pw) { pw.key(Qt::Key_Space); }},
        {"F1", [](EditWindow& pw) { pw.key(Qt::Key_F1); }},
        {"stop button", [](EditWindow& pw) { pw.edit()->controlNotify(pw.edit()->button(CStatusEdit::Stop)); }},
    };
    w.key(Qt::Key_L);   // looping: only a stop ends it
    for (const Stopper& s : stoppers) {
        for (bool preview : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (preview ? " during the preview" : " during play"));
            w->switchScreen(ScreenId::Edit);
            w.key(preview ? Qt::Key_P : Qt::Key_Space);
            ASSERT_TRUE(w.playing());
            EXPECT_EQ(w.session().previewing(), preview);
            s.stop(w);
            ASSERT_TRUE(w.waitIdle());
        }
    }
}

TEST(PracticeControl, StepsChangeDuringThePreviewWithoutRestartingIt)
{
    diskaudio::Capture capture;
    EditWindow w({.chunks = 30});
    w.key(Qt::Key_L);
    w.key(Qt::Key_P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() >= 50; }, 60000));
    for (auto b : {CStatusEdit::TempoUp, CStatusEdit::PitchUp, CStatusEdit::PitchUp, CStatusEdit::TempoDown})
        w.edit()->controlNotify(w.edit()->button(b));
    EXPECT_EQ(w.session().tempoStep(), 0);
    EXPECT_EQ(w.session().pitchStep(), 2);
    EXPECT_TRUE(w.playing());
    // Still the same preview: it goes on past the end into the next pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() == 290; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() < 290; }, 60000));
    EXPECT_TRUE(w.playing());
    w.key(Qt::Key_Space);
    ASSERT_TRUE(w.waitIdle());
}

TEST(PracticeControl, LShowsTheLoopOnTheBandUntilToggledOff)
{
    EditWindow w({.chunks = 20});
    w.session().setRange({3, 10});
    const int x = 30 + 10 + 35, y = 46;
    w->redrawNow();
    EXPECT_NE(w.pixel(x, y), kLoopMark);
    w.key(Qt::Key_L);
    EXPECT_TRUE(w.session().looping());
    QTest::qWait(1);
    EXPECT_EQ(w.pixel(x, y), kLoopMark);
    EXPECT_NE(w.pixel(30 + 10 - 2, y), kLoopMark) << "only under the range";
    EXPECT_NE(w.pixel(110 + 10 + 2, y), kLoopMark) << "only under the range";
    // Kept across screens and other commands.
    w.key(Qt::Key_F1);
    w.key(Qt::Key_Escape);
    w.edit()->selectAll();
    QTest::qWait(1);
    EXPECT_TRUE(w.session().looping());
    EXPECT_EQ(w.pixel(100, y), kLoopMark);
    w.key(Qt::Key_L);
    QTest::qWait(1);
    EXPECT_FALSE(w.session().looping());
    EXPECT_NE(w.pixel(100, y), kLoopMark);
}

TEST(PracticeControl, LoopedPlayAndPreviewGoBackToTheStart)
{
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "play");
        diskaudio::Capture capture;
        EditWindow w({.chunks = 10});
        w.session().setRange({2, 4});
        w.key(Qt::Key_L);
        w.key(preview ? Qt::Key_P : Qt::Key_Space);
        EXPECT_EQ(w.session().previewing(), preview);
        for (int pass = 0; pass < 3; ++pass) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() == 40; }, 60000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() == 20; }, 60000));
        }
        EXPECT_TRUE(w.playing());
        w.key(Qt::Key_L);   // off: this pass is the last
        ASSERT_TRUE(w.waitIdle());
        EXPECT_FALSE(w.session().looping());
    }
}

TEST(PracticeControl, GraphTooltipTellsTheTimes)
{
    EditWindow w({.chunks = 120});   // 120 chunks of 4096 frames: 11.1 s
    w.session().setRange({20, 59});
    QString title, description;
    // Chunk 25 (2.3 s) under the pointer at x = 10 + 250 + 3.
    ASSERT_TRUE(w.edit()->graphTimes(QPoint(263, 50), title, description));
    EXPECT_EQ(title, QStringLiteral("위치 0:02.3"));
    EXPECT_EQ(description, QStringLiteral("구간 0:01.8 ~ 0:05.5 (길이 0:03.7)"));
    EXPECT_FALSE(w.edit()->graphTimes(QPoint(263, 85), title, description)) << "below the graph";
    EXPECT_FALSE(w.edit()->graphTimes(QPoint(5, 50), title, description)) << "left of the graph";

    // After processing, the length is the range's length as it now plays.
    for (int i = 20; i <= 59; ++i) {
        std::lock_guard<std::mutex> g(w.session().chunks().at(i).lock());
        w.session().chunks().at(i).replaceWorkingLocked(std::vector<uint8_t>(8192, 1));
    }
    ASSERT_TRUE(w.edit()->graphTimes(QPoint(263, 50), title, description));
    EXPECT_EQ(description, QStringLiteral("구간 0:01.8 ~ 0:05.5 (길이 0:01.8)"));

    // Resting the mouse there shows it; moving off the graph hides it.
    ControlTooltip* tip = w.edit()->graphTooltip();
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    QTest::mouseMove(w.window.get(), QPoint(263, 50));
    ASSERT_TRUE(testsupport::waitFor([&] { return tip->isVisible(); }));
    EXPECT_EQ(tip->title(), QStringLiteral("위치 0:02.3"));
    QTest::mouseMove(w.window.get(), QPoint(400, 200));
    EXPECT_FALSE(tip->isVisible());
    // Not on other screens, also when the mouse stays where it was.
    QTest::mouseMove(w.window.get(), QPoint(263, 50));
    ASSERT_TRUE(testsupport::waitFor([&] { return tip->isVisible(); }));
    w.key(Qt::Key_F1);
    EXPECT_FALSE(tip->isVisible());
    QTest::mouseMove(w.window.get(), QPoint(263, 50));
    EXPECT_FALSE(tip->isPending());
    w.key(Qt::Key_Escape);
}
