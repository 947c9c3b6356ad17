/*
 * These tests drive the main window from outside: they switch screens, send keys, hand over files,
 * post worker results and set the playing flag, then read the current screen, the prompter's
 * messages and the back buffer. The windows come with a prompter that answers at once, so no
 * dialog can block a run. Screen timers and worker results need the event loop, so such tests wait
 * with qWaitFor or deliver posted events themselves before checking. A check made without either
 * sees the state before a result has arrived.
 */
#include "TestSupport.h"
#include "WindowFixture.h"

#include "screens/CStatus.h"
#include "widgets/UmEvents.h"
#include "screens/CStatusEdit.h"
#include "screens/CStatusHelp.h"
#include "screens/CStatusLoading.h"
#include "widgets/CButtonImageText.h"

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::TestWindow;

namespace {

// Equal up to the rounding of a translucent fill.
testing::AssertionResult colourNear(QRgb pixel, const QColor& want)
{
    // QColor built from a QRgb drops the alpha, so only red, green and blue are compared. With 155
    // wanted, 153 to 157 passes.
    const QColor got(pixel);
    if (std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2
        && std::abs(got.blue() - want.blue()) <= 2)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel " << got.red() << "," << got.green() << "," << got.blue() << ", want "
                                       << want.red() << "," << want.green() << "," << want.blue();
}

// Delivers the key straight to the widget, whatever has the focus, and returns once it is handled.
// A key event starts out accepted, so true means that the event was handled and that no handler
// ignored it.
bool sendKey(QWidget* w, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(type, key, mods);
    return QCoreApplication::sendEvent(w, &e) && e.isAccepted();
}

} // namespace

TEST(AppShell, StartsOnDropScreenWithTitleAndMinimumSize)
{
    TestWindow w;
    EXPECT_EQ(w->currentScreen(), ScreenId::Drop);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ZEL"));
    EXPECT_FALSE(w->screenTimerRunning());
    // Far below the minimum, so the window itself has to hold the size. The limit of 400 by 230
    // includes the frame, so the client area may be narrower than 400 but not wider.
    w->resize(100, 100);
    // The smallest size counts the window's frame.
    EXPECT_GE(w->frameGeometry().width(), 400);
    EXPECT_GE(w->frameGeometry().height(), 230);
    EXPECT_LE(w->width(), 400);
    // The back buffer has to follow the size the window really got, not the 100 by 100 asked for.
    EXPECT_EQ(w->backBufferSlot()->size(), w->size());
}

TEST(AppShell, ScreenTimerRunsExactlyOnProgressScreens)
{
    TestWindow w;
    // The order matters: the first three steps go from one progress screen to the next, where the
    // timer must keep running, and the step from Processing to Edit must stop it. The last three
    // must not start it again.
    const struct { ScreenId screen; bool timer; } cases[] = {
        {ScreenId::Loading, true}, {ScreenId::Saving, true}, {ScreenId::Processing, true}, {ScreenId::Edit, false},
        {ScreenId::Help, false}, {ScreenId::Drop, false}, {ScreenId::Empty, false},
    };
    for (const auto& c : cases) {
        w->switchScreen(c.screen);
        EXPECT_EQ(w->currentScreen(), c.screen);
        EXPECT_EQ(w->screenTimerRunning(), c.timer) << "screen " << slotOf(c.screen);
    }
    EXPECT_TRUE(w.prompter->messages.isEmpty());
}

TEST(AppShell, OutOfRangeScreenChangesNothing)
{
    TestWindow w;
    // Loading is entered first so that a half-done switch would show: the refused one must leave
    // both this screen and its running timer alone and only report the failure.
    w->switchScreen(ScreenId::Loading);
    w->switchScreen(static_cast<ScreenId>(7));
    EXPECT_EQ(w->currentScreen(), ScreenId::Loading);
    EXPECT_TRUE(w->screenTimerRunning());
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("화면전환실패")});
}

TEST(AppShell, TimerTicksOnlyTheCurrentProgressScreen)
{
    TestWindow w;
    auto* loading = static_cast<CStatusProgress*>(w->screen(ScreenId::Loading));
    auto* saving = static_cast<CStatusProgress*>(w->screen(ScreenId::Saving));
    w->switchScreen(ScreenId::Loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading->frame() >= 2; }, 5000));
    w->switchScreen(ScreenId::Saving);
    // Read after the switch, then compared once Saving has been seen to advance. That wait proves
    // the timer fired in between; comparing at once would pass even if both screens were ticked.
    const unsigned loadingFrame = loading->frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saving->frame() >= 2; }, 5000));
    EXPECT_EQ(loading->frame(), loadingFrame);
}

TEST(AppShell, ProgressDotsCycleThroughTen)
{
    CStatusLoading loading;
    EXPECT_EQ(loading.text(), QStringLiteral("로딩중"));
    // The text gains one dot per tick: none at the start, nine after nine ticks, and the tenth
    // tick wraps back to none.
    for (int i = 0; i < 9; ++i)
        loading.tick();
    EXPECT_EQ(loading.text(), QStringLiteral("로딩중........."));
    loading.tick();
    EXPECT_EQ(loading.text(), QStringLiteral("로딩중"));
}

TEST(AppShell, KeyRouting)
{
    TestWindow w;
    // Escape never closes; on help it returns to the edit screen.
    EXPECT_TRUE(sendKey(w.window.get(), QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->currentScreen(), ScreenId::Drop);
    w->switchScreen(ScreenId::Help);
    sendKey(w.window.get(), QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    // Enter on the edit screen belongs to the screen; on others it ends the program.
    sendKey(w.window.get(), QEvent::KeyPress, Qt::Key_Return);
    EXPECT_TRUE(w->isVisible());
    // The same key that left the window open on the edit screen now closes it. This step comes
    // last because the window is gone afterwards.
    w->switchScreen(ScreenId::Drop);
    sendKey(w.window.get(), QEvent::KeyPress, Qt::Key_Return);
    EXPECT_FALSE(w->isVisible());
}

TEST(AppShell, EndWithEmptyListIsNotConsumed)
{
    TestWindow w;
    w->switchScreen(ScreenId::Edit);
    QKeyEvent end(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
    // Key events start out accepted. With the flag cleared first, it can be true afterwards only
    // if a handler took the key, which must not happen when there are no chunks to scroll to.
    end.ignore();
    QCoreApplication::sendEvent(w.window.get(), &end);
    EXPECT_FALSE(end.isAccepted());
    EXPECT_EQ(w->editScreen()->scrollOffset(), 0);
}

TEST(AppShell, DropRules)
{
    // A null message means that the prompter must stay silent. The last two cases sit on either
    // side of the length limit: "/ab" is refused at once, while "/abc" is one character longer and
    // goes to the loader.
    struct Case { const char* name; QList<QByteArray> paths; ScreenId screen; const char* message; };
    const Case cases[] = {
        {"nothing", {}, ScreenId::Drop, nullptr},
        {"two files", {"/tmp/a.wav", "/tmp/b.wav"}, ScreenId::Drop, "여러개의 파일을 불러올 수 없습니다."},
        {"three characters", {"/ab"}, ScreenId::Drop, "알 수 없는 파일"},
        {"four characters loads", {"/abc"}, ScreenId::Loading, nullptr},
    };
    for (const Case& c : cases) {
        TestWindow w;
        w->openNativeFiles(c.paths);
        // The load's result reaches the window through the event loop, which has not run yet, so a
        // started load still shows the Loading screen here.
        EXPECT_EQ(w->currentScreen(), c.screen) << c.name;
        if (c.message)
            EXPECT_EQ(w.prompter->messages, QStringList{QString::fromUtf8(c.message)}) << c.name;
        else
            EXPECT_TRUE(w.prompter->messages.isEmpty()) << c.name;
        if (c.screen == ScreenId::Loading) {
            // A path that cannot be decoded comes back as a failed load.
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->currentScreen() == ScreenId::Drop; }, 10000)) << c.name;
            EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("LoadMultimedia FAIL")});
            // Besides going back to the drop screen, a failed load must give up its task.
            EXPECT_FALSE(w->session().held(EditSession::Task::Load));
        }
    }
}

TEST(AppShell, DropOnAnotherScreenIsIgnored)
{
    TestWindow w;
    w->switchScreen(ScreenId::Edit);
    // This path is long enough to be loaded from the drop screen, so the current screen is the
    // reason it is ignored: no task starts and nothing is said.
    w->openNativeFiles({"/tmp/some.wav"});
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_FALSE(w->session().held(EditSession::Task::Load));
    EXPECT_TRUE(w.prompter->messages.isEmpty());
}

TEST(AppShell, ResultMessagesSwitchScreensAndSpeak)
{
    // Only a failed load leads to the drop screen; the other results end on the edit screen,
    // failed or not. A finished save is the one success that speaks.
    struct Case { UmType type; ScreenId from; ScreenId to; const char* message; };
    const Case cases[] = {
        {UM_LOAD_DONE, ScreenId::Loading, ScreenId::Edit, nullptr},
        {UM_LOAD_FAILED, ScreenId::Loading, ScreenId::Drop, "LoadMultimedia FAIL"},
        {UM_SAVE_DONE, ScreenId::Saving, ScreenId::Edit, "저장성공"},
        {UM_SAVE_FAILED, ScreenId::Saving, ScreenId::Edit, "저장실패"},
        {UM_PROCESS_DONE, ScreenId::Processing, ScreenId::Edit, nullptr},
        {UM_PROCESS_FAILED, ScreenId::Processing, ScreenId::Edit, "처리실패"},
    };
    for (const Case& c : cases) {
        TestWindow w;
        w->switchScreen(c.from);
        // No worker runs here; the event stands in for its result. The event queue takes ownership
        // of a posted event, hence the plain new, and sendPostedEvents delivers it before the
        // checks.
        QCoreApplication::postEvent(w.window.get(), new UmEvent(c.type));
        QCoreApplication::sendPostedEvents(w.window.get());
        EXPECT_EQ(w->currentScreen(), c.to) << c.type;
        if (c.message)
            EXPECT_EQ(w.prompter->messages, QStringList{QString::fromUtf8(c.message)}) << c.type;
        else
            EXPECT_TRUE(w.prompter->messages.isEmpty()) << c.type;
    }
}

TEST(AppShell, BackgroundIsYellowExactlyWhilePlaying)
{
    // Saving and processing show the edit screen under their veil, black at
    // alpha 100: 255 becomes 155.
    const struct { ScreenId screen; QColor stopped; QColor playing; } cases[] = {
        {ScreenId::Drop, QColor(255, 255, 255), QColor(255, 255, 0)},
        {ScreenId::Edit, QColor(255, 255, 255), QColor(255, 255, 0)},
        {ScreenId::Help, QColor(255, 255, 255), QColor(255, 255, 0)},
        {ScreenId::Saving, QColor(155, 155, 155), QColor(155, 155, 0)},
        {ScreenId::Processing, QColor(155, 155, 155), QColor(155, 155, 0)},
    };
    TestWindow w;
    const QImage* bb = w->backBufferSlot();
    // Sets the flag alone, without starting a device or a worker, and under the state's own lock
    // as its other users may read it from another thread.
    auto setPlaying = [&](bool on) {
        std::lock_guard<std::mutex> g(w->session().playbackState().lock);
        w->session().playbackState().playing = on;
    };
    // The pixel is read afresh on each call, two in from the right and bottom edges, where plain
    // background is expected.
    auto cornerIs = [&](const QColor& want) { return colourNear(bb->pixel(bb->width() - 2, bb->height() - 2), want); };
    for (const auto& c : cases) {
        // Null for Drop, Edit and Help, which skip the timer step below.
        auto* progress = dynamic_cast<CStatusProgress*>(w->screen(c.screen));
        // The screen comes up with playback running or not; then playback
        // starts or ends and a redraw is asked for; then it turns back, and on
        // the progress screens only their timer draws.
        for (const bool playingFirst : {false, true}) {
            const QColor& first = playingFirst ? c.playing : c.stopped;
            const QColor& second = playingFirst ? c.stopped : c.playing;
            SCOPED_TRACE(testing::Message() << "screen " << slotOf(c.screen) << (playingFirst ? ", playing first" : ""));
            setPlaying(playingFirst);
            w->switchScreen(c.screen);
            EXPECT_TRUE(cornerIs(first));
            setPlaying(!playingFirst);
            w->redraw();
            EXPECT_TRUE(cornerIs(second));
            if (progress) {
                // There is no redraw call this time: the colour can change only through the
                // screen's own tick, so the test waits for the frame number to move. For Saving
                // with playing first, the corner goes 155,155,0, then 155,155,155, then 155,155,0
                // again.
                setPlaying(playingFirst);
                const unsigned frame = progress->frame();
                ASSERT_TRUE(QTest::qWaitFor([&] { return progress->frame() != frame; }, 5000));
                EXPECT_TRUE(cornerIs(first));
            }
        }
    }
    // The last round, Processing with playing first, leaves the flag set although nothing plays,
    // so it is cleared before the window is destroyed.
    setPlaying(false);
}

TEST(AppShell, HelpScreenWaysOut)
{
    // The back button and Escape return to the edit screen as it was; Enter
    // ends the program.
    enum Way { BackButton, Escape, Enter };
    const struct { Way way; const char* name; bool ends; } cases[] = {
        {BackButton, "back button", false}, {Escape, "Escape", false}, {Enter, "Enter", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::EditWindow w({.chunks = 100});
        // Range, tempo and scroll position are all moved off their starting values, so a help
        // screen that reset any of them would be noticed.
        w.session().setRange({30, 50});
        w->editScreen()->stepTempo(-2);
        w->editScreen()->scrollByWheel(-120);
        const int scroll = w->editScreen()->scrollOffset();
        // With an offset of 0 the comparison after the return would also pass for a list that had
        // jumped back to the top.
        ASSERT_GT(scroll, 0);
        QTest::keyClick(w.window.get(), Qt::Key_F1);
        ASSERT_EQ(w->currentScreen(), ScreenId::Help);
        auto* help = static_cast<CStatusHelp*>(w->screen(ScreenId::Help));
        switch (c.way) {
        case BackButton:
            QTest::mouseClick(help->backButton(), Qt::LeftButton);
            // Delivers whatever the click has queued for the window, so that the switch is done
            // before the checks.
            QCoreApplication::sendPostedEvents(w.window.get());
            break;
        case Escape: QTest::keyClick(w.window.get(), Qt::Key_Escape); break;
        case Enter: QTest::keyClick(w.window.get(), Qt::Key_Return); break;
        }
        EXPECT_EQ(w->isVisible(), !c.ends);
        // After Enter the window has ended, so its screens can no longer be asked about.
        if (c.ends)
            continue;
        EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
        // The buttons are real child widgets, so leaving a screen must hide its own and show those
        // of the next one.
        EXPECT_FALSE(help->backButton()->isVisible());
        EXPECT_TRUE(w->editScreen()->button(CStatusEdit::Apply)->isVisible());
        EXPECT_EQ(w.session().range(), (ChunkRange{30, 50}));
        EXPECT_EQ(w.session().tempoStep(), -2);
        EXPECT_EQ(w->editScreen()->scrollOffset(), scroll);
        EXPECT_TRUE(w.prompter->messages.isEmpty());
    }
}

TEST(AppShell, PlayPositionReportIsReleasedByTeardown)
{
    TestWindow w;
    EditSession& session = w->session();
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    session.setFormat(f);
    testsupport::appendChunks(session.chunks(), testsupport::sine16(440, 1.0, 44100, 2), f);
    // The playback state keeps its own sample rate, set here next to the session's format.
    session.playbackState().setSampleRate(f.nSamplesPerSec);
    session.setRange({0, session.chunks().count() - 1});
    // Nothing handles the window's events here, so the first position report
    // waits; whether the worker waits already or not, teardown releases it.
    session.play();
    // A worker waiting for an answer from the window while teardown waits for the worker would
    // hang here for good, so returning at all is part of the test.
    w->teardown();
    EXPECT_FALSE(session.held(EditSession::Task::Play));
    EXPECT_FALSE(session.isPlaying());
    // Destroying a window that was already torn down must work too. The session reference comes
    // from this window and must not be used after this line.
    w.window.reset();
}
