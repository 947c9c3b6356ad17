// The finer engine in the window: Q and F choose it, the edit screen says
// so, "음성변조하기" gives the exact stretched length with it, and closing the
// window, a library failure or too little memory during its run keep every
// promise the standard engine keeps.
#include "UserWindow.h"

#include "sound/session/ProcessingBudget.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/path/engines/RubberBandStretcher.h"
#include "sound/base/SegmentPlan.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

using testsupport::UserWindow;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

struct ScopedFinerProbe {
    explicit ScopedFinerProbe(std::function<void(FinerStep)> p) { setFinerEngineProbeForTesting(std::move(p)); }
    ~ScopedFinerProbe() { setFinerEngineProbeForTesting({}); }
};

struct KeyWindow : UserWindow {
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), k, modifiers);
        QCoreApplication::sendPostedEvents(window.get());
    }
    // Dark text pixels in the free space at the bottom left, under the buttons.
    int notePixels()
    {
        window->redrawNow();
        const QImage& picture = *window->backBufferSlot();
        const double ratio = picture.devicePixelRatio();
        int dark = 0;
        for (int y = static_cast<int>((window->height() - 36) * ratio); y < static_cast<int>((window->height() - 10) * ratio); ++y)
            for (int x = static_cast<int>(10 * ratio); x < static_cast<int>(200 * ratio); ++x)
                dark += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    }
};

// A window whose range already carries a result, at tempo step -9 with the
// finer engine chosen: "unchanged" means that earlier result.
struct FinerWindow : KeyWindow {
    explicit FinerWindow(double seconds)
    {
        hold({.seconds = seconds});
        press(CStatusEdit::TempoUp, 3);
        press(CStatusEdit::Apply);
        EXPECT_TRUE(waitForScreen(ScreenId::Edit));
        before = rangeWorking();
        press(CStatusEdit::TempoDown, 12);
        key(Qt::Key_F);
    }
    bool unchanged() const { return rangeWorking() == before; }
    std::vector<uint8_t> before;
};

} // namespace

// Q switches the finer engine, F keeping formants (which needs the finer
// engine); the choice stays through "원래대로" and shows at the bottom left.
TEST(FinerEngineWindow, QAndFChooseTheEngineForTheSession)
{
    KeyWindow w;
    w.hold({.seconds = 1});
    EditSession& s = w.session();
    ASSERT_EQ(s.engine(), StretchEngine::Standard);
    EXPECT_TRUE(w.edit()->modeNotes().isEmpty());
    EXPECT_EQ(w.notePixels(), 0);

    struct Step {
        Qt::Key key;
        StretchEngine engine;
        QStringList notes;
    };
    const Step steps[] = {
        {Qt::Key_Q, StretchEngine::Finer, {"고음질"}},
        {Qt::Key_F, StretchEngine::FinerFormants, {"고음질", "포먼트 유지"}},
        {Qt::Key_F, StretchEngine::Finer, {"고음질"}},
        {Qt::Key_Q, StretchEngine::Standard, {}},
        {Qt::Key_F, StretchEngine::FinerFormants, {"고음질", "포먼트 유지"}},
        {Qt::Key_Q, StretchEngine::Standard, {}},
    };
    for (const Step& step : steps) {
        w.key(step.key);
        EXPECT_EQ(s.engine(), step.engine);
        EXPECT_EQ(w.edit()->modeNotes(), step.notes);
        EXPECT_EQ(w.notePixels() > 0, !step.notes.isEmpty());
    }

    // With Control or Alt held the keys are not these commands.
    w.key(Qt::Key_Q, Qt::ControlModifier);
    w.key(Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(s.engine(), StretchEngine::Standard);

    // "원래대로" resets the steps and keeps the engine.
    w.key(Qt::Key_F);
    w.press(CStatusEdit::TempoUp, 2);
    w.press(CStatusEdit::Restore);
    EXPECT_EQ(s.tempoStep(), 0);
    EXPECT_EQ(s.engine(), StretchEngine::FinerFormants);
}

// "음성변조하기" with the finer engine: the range plays exactly frames x 10 /
// (10 + tempo step), spread over its chunks as the standard engine's is; in
// segments on two threads, within the 10 ms a join may move the second.
TEST(FinerEngineWindow, ApplyGivesTheExactStretchedLength)
{
    struct Restore { ~Restore() { setProcessingThreadsForTesting(0); } } restore;
    setProcessingThreadsForTesting(2);
    struct Case {
        int tempo;
        double seconds;   // 2 s is one segment, 12 s two
    };
    for (const Case c : {Case{3, 2}, Case{-5, 2}, Case{3, 12}, Case{-5, 12}}) {
        const int tempo = c.tempo;
        SCOPED_TRACE(testing::Message() << tempo << " " << c.seconds << " s");
        KeyWindow w;
        w.hold({.seconds = c.seconds});
        w.key(Qt::Key_Q);
        w.press(tempo > 0 ? CStatusEdit::TempoUp : CStatusEdit::TempoDown, std::abs(tempo));
        w.press(CStatusEdit::PitchUp, 2);
        w.press(CStatusEdit::Apply);
        ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(w.prompter->messages.isEmpty());
        const int64_t frames = static_cast<int64_t>(w.session().chunks().count()) * CMusicStream::kBlockBytes / 4;
        const int64_t stretched = w.session().stretch().stretchedFrames(frames);
        const auto got = static_cast<int64_t>(w.rangeWorking().size() / 4);
        if (c.seconds < 4)
            EXPECT_EQ(got, stretched);
        else
            EXPECT_NEAR(static_cast<double>(got), static_cast<double>(stretched), 441);   // 10 ms: a join's lining up
        EXPECT_EQ(w.changedFlags(), std::vector<bool>(static_cast<size_t>(w.session().chunks().count()), true));
    }
}

// The window closes while the finer engine studies the range: the run ends
// there (no study block and no processing after the close), both files go
// and the range keeps its earlier result. The time the close takes is
// printed.
TEST(FinerEngineWindow, ClosingDuringTheStudyPassEndsTheRun)
{
    // Two segments, each studying on its own thread.
    setProcessingThreadsForTesting(2);
    struct Restore { ~Restore() { setProcessingThreadsForTesting(0); } } restore;
    FinerWindow w(30);
    EditSession& session = w.session();
    std::mutex m;
    std::condition_variable cv;
    int reached = 0;
    int afterClose = 0;
    ScopedFinerProbe probe([&](FinerStep s) {
        std::unique_lock<std::mutex> lock(m);
        if (session.isClosing()) {
            ++afterClose;
            return;
        }
        EXPECT_EQ(s, FinerStep::Study);
        ++reached;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return session.isClosing(); });
    });
    w.press(CStatusEdit::Apply);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reached == 2; }));
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::thread waker([&] {
        while (!session.isClosing())
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(m);
        cv.notify_all();
    });
    const std::vector<uint8_t> range = w.rangeWorking();
    w->close();
    waker.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("[          ] closing during the finer engine's study pass took %lld ms\n", static_cast<long long>(ms.count()));

    EXPECT_EQ(afterClose, 0);
    EXPECT_EQ(range, w.before);
    EXPECT_FALSE(session.held(EditSession::Task::Process));
    EXPECT_TRUE(testsupport::tempFilesGone());
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();
}

// What the finer engine throws, in either pass and out of memory included,
// is "처리실패" with the range as it was and no file left.
TEST(FinerEngineWindow, LibraryFailuresFailTheRunAndKeepTheRange)
{
    struct Case {
        const char* name;
        FinerStep step;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"library error while studying", FinerStep::Study, [] { throw std::runtime_error("library refused"); }},
        {"out of memory while processing", FinerStep::Process, [] { throw std::bad_alloc(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinerWindow w(3);
        std::atomic<int> seen{0};
        ScopedFinerProbe probe([&](FinerStep s) {
            if (s == c.step && ++seen == 5)
                c.raise();
        });
        w.press(CStatusEdit::Apply);
        ASSERT_TRUE(w.waitForMessage());
        EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("처리실패")});
        ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(w.unchanged());
        EXPECT_TRUE(testsupport::tempFilesGone());
    }
}

// The size guard counts the finer engine's own memory: room that does for
// SoundTouch does not for it, and such a run fails before anything is written.
TEST(FinerEngineWindow, SizeGuardCountsTheEnginesMemory)
{
    constexpr uint64_t plenty = std::numeric_limits<uint64_t>::max();
    const uint64_t range = 10 * MiB;
    const uint64_t result = estimatedResultBytes(range, 0);
    const uint64_t engine = engineBytes(StretchEngine::Finer);
    ASSERT_GT(engine, 0u);
    ASSERT_EQ(engineBytes(StretchEngine::FinerFormants), engine);
    // Room for the result and a run's own 64 MiB, then some.
    struct Case {
        uint64_t memory;
        StretchEngine engine;
        int engines;
        ProcessingFit fit;
    };
    const uint64_t run = result + 64 * MiB;
    const Case cases[] = {
        {run + 16 * MiB, StretchEngine::Standard, 2, ProcessingFit::Fits},
        {run + 16 * MiB, StretchEngine::Finer, 1, ProcessingFit::BeyondMemory},
        {run + 16 * MiB, StretchEngine::FinerFormants, 1, ProcessingFit::BeyondMemory},
        {run + engine, StretchEngine::Finer, 1, ProcessingFit::Fits},
        // One engine per segment's thread.
        {run + engine, StretchEngine::Finer, 2, ProcessingFit::BeyondMemory},
        {run + 2 * engine, StretchEngine::FinerFormants, 2, ProcessingFit::Fits},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processingFit(range, Stretch{}, {c.memory, plenty}, c.engine, c.engines), c.fit)
            << c.memory / MiB << " MiB, " << c.engines << " engines";

    FinerWindow w(3);
    const uint64_t rangeBytes = static_cast<uint64_t>(w.session().chunks().count()) * CMusicStream::kBlockBytes;
    setRoomProbeForTesting([&](const QString&) {
        return ProcessingRoom{estimatedResultBytes(rangeBytes, -9) + 80 * MiB, plenty};
    });
    std::atomic<int> steps{0};
    ScopedFinerProbe probe([&](FinerStep) { ++steps; });
    w.press(CStatusEdit::Apply);
    ASSERT_TRUE(w.waitForMessage());
    setRoomProbeForTesting({});
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("처리실패")});
    EXPECT_EQ(steps.load(), 0);
    EXPECT_TRUE(w.unchanged());
    EXPECT_TRUE(testsupport::tempFilesGone());
}
