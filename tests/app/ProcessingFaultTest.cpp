// A processing run that is closed, runs out of memory, cannot fit its result,
// or finds its data folder unusable; and the temporary files that programs
// which did not end normally leave behind.
#include "DiskAudio.h"
#include "UserWindow.h"

#include "sound/session/ProcessingWorker.h"
#include "sound/base/SegmentPlan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <new>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using testsupport::UserWindow;

namespace {

constexpr uint64_t kPlenty = std::numeric_limits<uint64_t>::max();
constexpr uint64_t MiB = 1024 * 1024;

// Installs a probe for the life of the object.
struct ScopedProbe {
    explicit ScopedProbe(std::function<void(ProcessingStep)> p) { setProcessingProbeForTesting(std::move(p)); }
    ~ScopedProbe() { setProcessingProbeForTesting({}); }
};

struct ScopedRoom {
    explicit ScopedRoom(ProcessingRoom room)
    {
        setRoomProbeForTesting([room](const QString&) { return room; });
    }
    ~ScopedRoom() { setRoomProbeForTesting({}); }
};

const char* stepName(ProcessingStep s)
{
    switch (s) {
    case ProcessingStep::SelectionChunk: return "writing the selection";
    case ProcessingStep::EngineBlock: return "in the library";
    case ProcessingStep::ResultAllocation: return "before a chunk's share of the result";
    case ProcessingStep::ResultChunk: return "reading the result back";
    }
    return "?";
}

// A window holding a long sine whose range already carries an earlier
// result, so that "unchanged" means that result, not the loaded sound.
struct ProcessedWindow : UserWindow {
    explicit ProcessedWindow(double seconds)
    {
        hold({.seconds = seconds});
        press(CStatusEdit::TempoUp, 3);
        press(CStatusEdit::Apply);
        EXPECT_TRUE(waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(prompter->messages.isEmpty());
        before = rangeWorking();
        // Slowest tempo: a result ten times the range.
        press(CStatusEdit::TempoDown, 12);
    }
    // "음성변조하기" ends in "처리실패", the range as it was, no file left.
    void applyFails()
    {
        press(CStatusEdit::Apply);
        ASSERT_TRUE(waitForMessage());
        EXPECT_EQ(prompter->messages, QStringList{QStringLiteral("처리실패")});
        ASSERT_TRUE(waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(testsupport::tempFilesGone());
    }
    bool unchanged() const
    {
        return rangeWorking() == before && changedFlags() == std::vector<bool>(static_cast<size_t>(window->session().chunks().count()), true);
    }
    std::vector<uint8_t> before;
};

} // namespace

// The window closes while the worker stands at a known point of a tempo -9
// run on one core: the run stops there, without one more step of work, the
// files go and the range keeps its earlier result. The time the close takes
// is printed. (Segments on several cores stop the same way: see
// SegmentedRun's tests.)
TEST(ProcessingClose, ClosingAtEachStepOfASlowRunStopsThere)
{
    setProcessingThreadsForTesting(1);
    struct Restore { ~Restore() { setProcessingThreadsForTesting(0); } } restore;
    for (ProcessingStep step : {ProcessingStep::SelectionChunk, ProcessingStep::EngineBlock,
                                ProcessingStep::ResultAllocation, ProcessingStep::ResultChunk}) {
        SCOPED_TRACE(stepName(step));
        ProcessedWindow w(30);
        ASSERT_EQ(w.session().tempoStep(), -9);
        EditSession& session = w->session();

        std::mutex m;
        std::condition_variable cv;
        bool reached = false;
        int seen = 0;
        int stepsAfterClose = 0;
        ScopedProbe probe([&](ProcessingStep s) {
            std::unique_lock<std::mutex> lock(m);
            if (reached) {
                ++stepsAfterClose;
                return;
            }
            if (s != step || ++seen < 20)
                return;
            reached = true;
            cv.notify_all();
            // Hold here until the window closes; the flag is looked at next.
            cv.wait_for(lock, std::chrono::seconds(120), [&] { return session.isClosing(); });
        });
        w.press(CStatusEdit::Apply);
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return reached; }));
        }
        const std::vector<uint8_t> chunksBefore = w.rangeWorking();
        const auto t0 = std::chrono::steady_clock::now();
        // close() sets the flag, which the waiting probe must see: wake it
        // from a helper once the flag is up.
        std::thread waker([&] {
            while (!session.isClosing())
                std::this_thread::yield();
            std::lock_guard<std::mutex> lock(m);
            cv.notify_all();
        });
        w->close();
        waker.join();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::printf("[          ] closing while %s at tempo step -9 took %lld ms\n", stepName(step),
                    static_cast<long long>(ms.count()));

        EXPECT_EQ(stepsAfterClose, 0);
        EXPECT_EQ(chunksBefore, w.before);
        EXPECT_TRUE(testsupport::tempFilesGone());
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();
    }
}

// Anything thrown inside a run (no memory for a result buffer, a thread or a
// file the system refuses) ends in "처리실패" with the program alive and the
// range as it was.
TEST(ProcessingFault, ExceptionsAtAnyStepFailTheRunAndKeepTheRange)
{
    struct Case {
        const char* name;
        ProcessingStep step;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"no memory for a result buffer", ProcessingStep::ResultAllocation, [] { throw std::bad_alloc(); }},
        {"no memory while reading back", ProcessingStep::ResultChunk, [] { throw std::bad_alloc(); }},
        {"no memory while writing the selection", ProcessingStep::SelectionChunk, [] { throw std::bad_alloc(); }},
        {"no thread", ProcessingStep::EngineBlock,
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
        {"anything else", ProcessingStep::ResultChunk, [] { throw 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessedWindow w(3);
        std::atomic<int> seen{0};
        ScopedProbe probe([&](ProcessingStep s) {
            if (s == c.step && ++seen == 5)
                c.raise();
        });
        ASSERT_NO_FATAL_FAILURE(w.applyFails());
        EXPECT_GE(seen.load(), 5);
    }
}

// A long range is written out and read back in parts on several threads:
// whatever is thrown in any part, at any of those steps, fails the whole run
// the same way.
TEST(ProcessingFault, ExceptionsInEveryPartOfALongRangeFailTheRunAndKeepTheRange)
{
    setProcessingThreadsForTesting(2);
    struct Restore { ~Restore() { setProcessingThreadsForTesting(0); } } restore;
    for (ProcessingStep step : {ProcessingStep::SelectionChunk, ProcessingStep::ResultAllocation,
                                ProcessingStep::ResultChunk}) {
        SCOPED_TRACE(stepName(step));
        ProcessedWindow w(60);
        // Back to a faster tempo: the run itself is quick.
        w.press(CStatusEdit::TempoUp, 12);
        std::mutex m;
        std::condition_variable cv;
        std::set<std::thread::id> threads;
        int arrived = 0;
        // Each part throws at its fifth step, once both parts are there.
        ScopedProbe probe([&](ProcessingStep s) {
            if (s != step)
                return;
            thread_local int seen = 0;
            std::unique_lock<std::mutex> lock(m);
            if (threads.insert(std::this_thread::get_id()).second)
                seen = 0;
            if (++seen != 5)
                return;
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived == 2; });
            throw std::bad_alloc();
        });
        ASSERT_NO_FATAL_FAILURE(w.applyFails());
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(threads.size(), 2u) << "the range was not handled in two parts";
    }
}

TEST(ProcessingBudget, WhatFitsAndWhy)
{
    const uint64_t wavLimit = WavHeader::kMaxDataLength;
    struct Case {
        const char* name;
        uint64_t range;
        int tempo;
        ProcessingRoom room;
        ProcessingFit fit;
    };
    const Case cases[] = {
        {"small range, plenty of room", 10 * MiB, 0, {kPlenty, kPlenty}, ProcessingFit::Fits},
        {"ten times longer, room for it", 10 * MiB, -9, {200 * MiB, 120 * MiB}, ProcessingFit::Fits},
        {"ten times longer, beyond the WAV limit", 500 * MiB, -9, {kPlenty, kPlenty}, ProcessingFit::BeyondWavLimit},
        {"the range itself beyond the WAV limit", wavLimit + 1, 500, {kPlenty, kPlenty}, ProcessingFit::BeyondWavLimit},
        {"largest range at -9", largestRangeBytes(-9), -9, {kPlenty, kPlenty}, ProcessingFit::Fits},
        {"one byte more", largestRangeBytes(-9) + 1, -9, {kPlenty, kPlenty}, ProcessingFit::BeyondWavLimit},
        {"selection and result beyond the disk", 10 * MiB, -5, {kPlenty, 30 * MiB}, ProcessingFit::BeyondDisk},
        {"selection and result just on the disk", 10 * MiB, -5, {kPlenty, 32 * MiB}, ProcessingFit::Fits},
        {"selection alone fills the disk", 10 * MiB, 500, {kPlenty, 10 * MiB}, ProcessingFit::BeyondDisk},
        {"result beyond memory", 10 * MiB, -9, {150 * MiB, kPlenty}, ProcessingFit::BeyondMemory},
        {"nothing left at all", 1 * MiB, 0, {0, 0}, ProcessingFit::BeyondDisk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processingFit(c.range, c.tempo, c.room), c.fit) << c.name;

    // The whole WAV limit is usable once the result is shorter than the range.
    EXPECT_EQ(largestRangeBytes(5), wavLimit);
    EXPECT_LT(largestRangeBytes(-9), wavLimit / 10 + 1);
    EXPECT_GT(largestRangeBytes(-9), wavLimit / 11);
}

// With a fine percent the exact speed counts: a range that fits at step -1
// (90 %) may not at 81 %; the slowest speed the window allows (10 %) needs
// no more than step -9 alone.
TEST(ProcessingBudget, FinePercentCountsInTheEstimate)
{
    const Stretch slower{-1, 0, -9};
    EXPECT_EQ(estimatedResultBytes(81 * MiB, slower), estimatedResultBytes(100 * MiB, 0));
    EXPECT_LT(largestRangeBytes(slower), largestRangeBytes(-1));
    const uint64_t between = (largestRangeBytes(slower) + largestRangeBytes(-1)) / 2;
    EXPECT_EQ(processingFit(between, -1, {kPlenty, kPlenty}), ProcessingFit::Fits);
    EXPECT_EQ(processingFit(between, slower, {kPlenty, kPlenty}), ProcessingFit::BeyondWavLimit);
    EXPECT_EQ(largestRangeBytes(Stretch{-8, 0, -9}), largestRangeBytes(Stretch{-9, 0, 1}));
    EXPECT_EQ(largestRangeBytes(Stretch{-9}), largestRangeBytes(-9));
    EXPECT_EQ(largestRangeBytes(Stretch{0, 0, 9}), largestRangeBytes(1));
}

// The estimate is an upper bound of what the library really gives.
TEST(ProcessingBudget, EstimateCoversTheRealResult)
{
    QTemporaryDir dir;
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    for (int tempo : {-9, -5, 0, 3, 500}) {
        ChunkList list;
        testsupport::appendChunks(list, testsupport::sine16(440, 3.0, 44100, 2), f);
        ProcessingJob job;
        job.sound = SoundRange{&list, f, ChunkRange{0, list.count() - 1}};
        job.amounts.tempoStep = tempo;
        job.tempFolder = dir.path();
        ASSERT_EQ(runProcessing(job, {}), ProcessingResult::Done) << tempo;
        uint64_t out = 0;
        for (const auto& c : list) {
            std::lock_guard<std::mutex> g(c->lock());
            out += static_cast<uint64_t>(c->workingSize());
        }
        EXPECT_LE(out, estimatedResultBytes(uint64_t(list.count()) * CMusicStream::kBlockBytes, tempo)) << tempo;
    }
}

// A run that cannot fit says so at once: no file is written and the range
// keeps its earlier result.
TEST(ProcessingBudget, RunBeyondTheRoomFailsBeforeWriting)
{
    struct Case {
        const char* name;
        ProcessingRoom room;
    };
    const Case cases[] = {
        {"memory", {100 * MiB, kPlenty}},
        {"disk", {kPlenty, 20 * MiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessedWindow w(60);   // 10 MB, 100 MB at tempo step -9
        ScopedRoom room(c.room);
        std::atomic<int> steps{0};
        ScopedProbe probe([&](ProcessingStep) { ++steps; });
        w.press(CStatusEdit::Apply);
        ASSERT_TRUE(w.waitForMessage());
        EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("처리실패")});
        EXPECT_EQ(steps.load(), 0);
        EXPECT_TRUE(w.unchanged());
        EXPECT_TRUE(testsupport::tempFilesGone());
    }
}

// The same on a real small file system, where one can be mounted (root).
TEST(ProcessingBudget, SmallTmpfsTakesWhatFitsOnly)
{
    QTemporaryDir dir;
    const QByteArray at = QFile::encodeName(dir.path());
    if (::geteuid() != 0 || ::mount("zel-budget", at.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system (needs root)";
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    struct Case { int tempo; ProcessingResult result; };
    // 30 chunks, 480 kB: at +10 the result takes half of that, at -5 twice.
    for (const Case& c : {Case{10, ProcessingResult::Done}, Case{-5, ProcessingResult::Failed}}) {
        SCOPED_TRACE(c.tempo);
        ChunkList list;
        testsupport::appendChunks(list, std::vector<uint8_t>(30 * CMusicStream::kBlockBytes, 3), f);
        ProcessingJob job;
        job.sound = SoundRange{&list, f, ChunkRange{0, list.count() - 1}};
        job.amounts.tempoStep = c.tempo;
        job.tempFolder = dir.path();
        std::atomic<int> steps{0};
        ScopedProbe probe([&](ProcessingStep) { ++steps; });
        EXPECT_EQ(runProcessing(job, {}), c.result);
        EXPECT_EQ(steps.load() == 0, c.result == ProcessingResult::Failed);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    ::umount2(at.constData(), MNT_DETACH);
}

// Files of programs that ended (or whose number now names another program)
// go; those of running copies, this one included, and unrelated files stay.
TEST(ProcessingFolderSweep, RemovesOnlyFilesOfEndedPrograms)
{
    QTemporaryDir dir;
    auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    auto present = [&] {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    };

    // Another running copy of this program: a child that only waits.
    struct Child {
        pid_t pid = ::fork();
        ~Child() { end(); }
        void end()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                pid = 0;
            }
        }
    } child;
    if (child.pid == 0) {
        for (;;)
            ::pause();
    }
    ASSERT_GT(child.pid, 0);
    const pid_t copy = child.pid;
    // A running process that is a different program.
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted());
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
    const QString gone = QString::number(pidMax.readAll().trimmed().toLongLong());   // never a process id

    const QString self = QString::number(QCoreApplication::applicationPid());
    const QString copyPid = QString::number(copy);
    const QString otherPid = QString::number(other.processId());
    const QStringList kept = {".1545871-" + self + ".dat", ".4534155-" + self + ".dat",
                              ".1545871-" + copyPid + ".dat", ".4534155-" + copyPid + ".dat",
                              ".1545871-x.dat", "1545871-" + gone + ".dat", ".4534155-" + gone + ".wav", "notes.txt"};
    const QStringList stale = {".1545871-" + gone + ".dat", ".4534155-" + gone + ".dat",
                               ".4534155-" + otherPid + ".dat"};
    for (const QString& n : kept + stale)
        touch(n);

    EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), stale.size());
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(present(), expected);

    // Once the copy has ended, its files are stale too.
    child.end();
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), 2);
    other.kill();
    other.waitForFinished();
}

// A data folder that cannot be made or written sends the files to the
// system's temporary folder, and processing works there.
TEST(ProcessingFolderFallback, UnusableDataFolderUsesTheTemporaryFolder)
{
    QTemporaryFile notAFolder;
    ASSERT_TRUE(notAFolder.open());
    QTemporaryDir readOnly;
    ASSERT_TRUE(QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner));
    struct Case { const char* name; QString dataHome; };
    std::vector<Case> cases = {{"under a file", notAFolder.fileName() + "/data"}};
    if (::geteuid() != 0)
        cases.push_back({"read-only folder", readOnly.path()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diskaudio::ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome.toStdString());
        EXPECT_EQ(processingFolder(), QDir::tempPath());

        UserWindow w;
        w.hold({.seconds = 2});
        w.press(CStatusEdit::TempoUp, 2);
        w.press(CStatusEdit::Apply);
        ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();
        EXPECT_EQ(w.changedFlags(), std::vector<bool>(static_cast<size_t>(w->session().chunks().count()), true));
        EXPECT_FALSE(QFile::exists(selectionFilePath(QDir::tempPath())));
        EXPECT_FALSE(QFile::exists(resultFilePath(QDir::tempPath())));
    }
    QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
