// What the user waits for after "음성변조하기": from the click to the range
// drawn again, in the main window (offscreen) holding a loaded 10-minute
// 44.1 kHz stereo sound, tempo step +3 and pitch step +2; side by side with
// soundstretch on the same sound, alternating, in one run. With the finer
// engine (chosen with Q, and F for formants) the reference is the rubberband
// command with the same engine and options.
//   bench_apply [rounds] [standard|finer|formants]
#include "app/CDlgZEL.h"
#include "screens/Prompter.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/files/WavHeader.h"
#include "bench/BenchSupport.h"
#include "screens/CStatusEdit.h"
#include "widgets/CButtonImageText.h"
#include "widgets/ImagePack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The generator and the WAV header in main both take this rate; if they differed, the file's
// stated length would no longer be kSeconds.
constexpr uint32_t kRate = 44100;
constexpr int kSeconds = 600;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> makeSound()
{
    return bench::makeMusicLikeSound(kRate, kSeconds);
}


// The default for t1 is evaluated at each call, so since(t0) measures up to now, while two
// arguments give the span between stored points.
double since(Clock::time_point t0, Clock::time_point t1 = Clock::now())
{
    return std::chrono::duration<double>(t1 - t0).count();
}

using bench::cpuSeconds;
using bench::median;

// Messages would stop the run: they are printed instead, all but the
// save's success, which ends a timed save.
class PrintingPrompter : public Prompter {
public:
    // The success text is matched literally and every other text counts as a failure, even a
    // purely informative one. The waits in main poll saved and failed, so a changed wording of the
    // success message would make a good save end the run as failed.
    void message(QWidget*, const QString& text) override
    {
        if (text == QStringLiteral("저장성공")) {
            saved = true;
            return;
        }
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        failed = true;
    }
    // An empty savePath answers as if the dialog had been cancelled. main fills it for the save
    // rounds and clears it afterwards.
    std::optional<QString> saveFileName(QWidget*, const QString&, SaveFormat& type) override
    {
        type = SaveFormat::Mp3;
        return savePath.isEmpty() ? std::nullopt : std::optional<QString>(savePath);
    }
    bool confirmOverwrite(QWidget*, const QString&) override { return true; }
    void about(QWidget*) override {}
    QString savePath;
    bool saved = false;
    bool failed = false;
};

// When each phase of a run began, taken at the worker's checkpoints.
struct Phases {
    // Taken by both reset and mark, so a checkpoint reached on one thread cannot interleave with a
    // reset on another.
    std::mutex lock;
    Clock::time_point selection, library, readBack, lastChunk;
    // Each flag keeps the first time of its phase. Clearing the flags is enough for a reset,
    // because the next first checkpoint overwrites the old time.
    bool haveSelection = false, haveLibrary = false, haveReadBack = false;
    void reset()
    {
        std::lock_guard<std::mutex> g(lock);
        haveSelection = haveLibrary = haveReadBack = false;
    }
    void mark(ProcessingStep s)
    {
        // The clock is read before the lock, so time spent waiting for the mutex does not shift
        // the mark.
        const auto now = Clock::now();
        std::lock_guard<std::mutex> g(lock);
        switch (s) {
        case ProcessingStep::SelectionChunk:
            if (!haveSelection) { selection = now; haveSelection = true; }
            break;
        case ProcessingStep::EngineBlock:
            if (!haveLibrary) { library = now; haveLibrary = true; }
            break;
        case ProcessingStep::ResultAllocation:
            if (!haveReadBack) { readBack = now; haveReadBack = true; }
            break;
        // Unlike the other steps this one has no flag: each chunk overwrites the time, and the
        // last one left standing ends the read-back phase and begins swap and draw.
        case ProcessingStep::ResultChunk:
            lastChunk = now;
            break;
        }
    }
};

// Delivers the events posted to the window after each click, so what one click posts there is
// handled before the next. Events posted to other objects wait for the ordinary event loop.
void click(CStatusEdit* edit, CStatusEdit::Button b, CDlgZEL& window, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        QTest::mouseClick(edit->button(b), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(&window);
    }
}

// Returns at once if the screen is already showing, so after a click on Apply the window must have
// left the Edit screen before this is called. The limit is ten minutes, but it is checked only
// between events, since WaitForMoreEvents sleeps until one arrives.
bool waitForScreen(CDlgZEL& window, ScreenId screen)
{
    QElapsedTimer t;
    t.start();
    while (window.currentScreen() != screen) {
        if (t.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is built, which is when Qt chooses its platform plugin. A
    // value from the caller's environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QTemporaryDir runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // A runtime directory has to be accessible to its owner alone, or Qt complains about it.
        // The QTemporaryDir is declared outside the condition so that the folder lasts until main
        // returns.
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zel"));
    QFont::insertSubstitution(QStringLiteral("돋움"), QStringLiteral("NanumGothic"));
    ImagePack::shared().readDirectory(QStringLiteral(ZEL_PROGRAM_DIR "/img_ZEL.cab"));
    // atoi gives 0 for text that is not a number, and the max turns that into one round, so the
    // medians and front() below always have a value after a successful run.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir dir;
    const std::string inPath = dir.filePath("in.wav").toStdString();
    const std::string outPath = dir.filePath("out.wav").toStdString();
    if (!dir.isValid() || !bench::writeWav(inPath, makeSound(), makePcmFormat(2, kRate, 16)))
        return 1;
    const std::string engine = argc > 2 ? argv[2] : "standard";
    std::string reference = "soundstretch";
    // Both tools get the same change: soundstretch takes the tempo as a percentage (30 % faster),
    // rubberband takes a time ratio. 1 / 1.3 is written as 0.769231, so 600 s become about 461.5
    // s. The single quotes keep the shell from splitting paths.
    std::string command = "soundstretch '" + inPath + "' '" + outPath + "' -tempo=30 -pitch=2 >/dev/null 2>&1";
    if (engine == "finer" || engine == "formants") {
        reference = engine == "finer" ? "rubberband -3" : "rubberband -3 -F";
        command = reference + " -q -t " + std::to_string(1 / 1.3) + " -p 2 '" + inPath + "' '" + outPath + "' >/dev/null 2>&1";
    }

    int result = 0;
    {
        // The window lives in this inner block so that it is destroyed before the image pack is
        // released at the end of main.
        CDlgZEL window;
        auto prompter = std::make_unique<PrintingPrompter>();
        // Ownership moves to the window on the next line; this plain pointer is kept to read the
        // flags and set the path, and is used only inside the window's block.
        PrintingPrompter* messages = prompter.get();
        window.setPrompter(std::move(prompter));
        window.resize(640, 300);
        window.show();
        window.openNativeFiles({QByteArray::fromStdString(inPath)});
        if (!waitForScreen(window, ScreenId::Edit) || messages->failed) {
            std::fprintf(stderr, "loading failed\n");
            return 1;
        }
        CStatusEdit* edit = window.editScreen();

        // The save as the user waits for it: from the save dialog's answer
        // to "저장성공", the loaded 10 minutes as MP3, beside lame on the
        // same sound.
        // Once, with the standard engine: the engine does not take part.
        messages->savePath = dir.filePath(QStringLiteral("saved.mp3"));
        const std::string lame = "lame --silent -b 128 -m s '" + inPath + "' '" + dir.filePath("lame.mp3").toStdString() + "'";
        std::vector<double> saves, saveCpus, lames, lameCpus;
        // With another engine the condition fails at once, the vectors stay empty and the summary
        // below is skipped.
        for (int r = 0; engine == "standard" && r < rounds && result == 0; ++r) {
            // Each round writes a new file, and the removal stays outside the timed part.
            QFile::remove(messages->savePath);
            messages->saved = false;
            // RUSAGE_SELF adds up all threads of the process, so the CPU time can exceed the wall
            // time: two cores busy for 1 s count as 2 s.
            const double c0 = cpuSeconds(RUSAGE_SELF);
            const auto t0 = Clock::now();
            click(edit, CStatusEdit::Save, window);
            // Sleeps between events instead of spinning, which would add the wait itself to the
            // CPU figure. It ends only through a message to the prompter.
            while (!messages->saved && !messages->failed)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (messages->failed) {
                std::fprintf(stderr, "saving failed\n");
                result = 1;
                break;
            }
            saves.push_back(since(t0));
            saveCpus.push_back(cpuSeconds(RUSAGE_SELF) - c0);
            // RUSAGE_CHILDREN counts children that have ended and been waited for. std::system
            // waits, so the difference across it is lame plus its shell.
            const double lc0 = cpuSeconds(RUSAGE_CHILDREN);
            const auto l0 = Clock::now();
            if (std::system(lame.c_str()) != 0) {
                std::fprintf(stderr, "lame failed\n");
                result = 1;
                break;
            }
            lames.push_back(since(l0));
            lameCpus.push_back(cpuSeconds(RUSAGE_CHILDREN) - lc0);
            std::printf("save round %d: save to \"저장성공\" %.3f s (cpu %.3f), lame %.3f s (cpu %.3f), ratio %.3f\n", r + 1,
                        saves.back(), saveCpus.back(), lames.back(), lameCpus.back(), saves.back() / lames.back());
        }
        messages->savePath.clear();
        if (result != 0)
            return result;
        if (!saves.empty()) {
            std::printf("median: save in the window %.3f s (cpu %.3f), lame %.3f s (cpu %.3f), ratio %.3f (target <= 0.55)\n",
                        median(saves), median(saveCpus), median(lames), median(lameCpus), median(saves) / median(lames));
            std::printf("result:save-(window)\t%.3f\tlame\t%.3f\t-\n", median(saves), median(lames));
        }

        if (engine == "finer")
            QTest::keyClick(&window, Qt::Key_Q);
        else if (engine == "formants")
            QTest::keyClick(&window, Qt::Key_F);
        // Three tempo steps and two pitch steps must stay equal to the 30 % and 2 semitones in the
        // reference command, or the two sides do different work.
        click(edit, CStatusEdit::TempoUp, window, 3);
        click(edit, CStatusEdit::PitchUp, window, 2);

        Phases phases;
        // The probe holds a reference to phases, so it has to be removed before phases goes out of
        // scope, as is done after the rounds.
        setProcessingProbeForTesting([&phases](ProcessingStep s) { phases.mark(s); });
        std::vector<double> oursCpu, theirsCpu;
        std::vector<double> ours, theirs, start, selection, library, readBack, swapAndDraw;
        for (int r = 0; r < rounds && result == 0; ++r) {
            // Must come before the click, otherwise the flags of the previous round would keep its
            // times.
            phases.reset();
            const double c0 = cpuSeconds(RUSAGE_SELF);
            const auto t0 = Clock::now();
            click(edit, CStatusEdit::Apply, window);
            if (!waitForScreen(window, ScreenId::Edit) || messages->failed) {
                std::fprintf(stderr, "processing failed\n");
                result = 1;
                break;
            }
            // Taken before any bookkeeping, so that the pushes below are not part of the measured
            // time.
            const auto t1 = Clock::now();
            oursCpu.push_back(cpuSeconds(RUSAGE_SELF) - c0);
            ours.push_back(since(t0, t1));
            // The five spans share their end points, so they add up to the whole from t0 to t1.
            // The library span runs to the result's allocation and therefore includes whatever is
            // done between the engine's last block and that point.
            start.push_back(since(t0, phases.selection));
            selection.push_back(since(phases.selection, phases.library));
            library.push_back(since(phases.library, phases.readBack));
            readBack.push_back(since(phases.readBack, phases.lastChunk));
            swapAndDraw.push_back(since(phases.lastChunk, t1));
            // The steps were reset by the run: set them again, as a user would.
            click(edit, CStatusEdit::TempoUp, window, 3);
            click(edit, CStatusEdit::PitchUp, window, 2);

            const double sc0 = cpuSeconds(RUSAGE_CHILDREN);
            const auto s0 = Clock::now();
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "%s failed\n", reference.c_str());
                result = 1;
                break;
            }
            theirs.push_back(since(s0));
            theirsCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - sc0);
            std::printf("round %d: apply to redrawn %.3f s (cpu %.3f; selection file %.3f, library %.3f, read-back %.3f, "
                        "swap+draw %.3f), %s %.3f s (cpu %.3f), ratio %.3f\n",
                        r + 1, ours.back(), oursCpu.back(), selection.back(), library.back(), readBack.back(),
                        swapAndDraw.back(), reference.c_str(), theirs.back(), theirsCpu.back(), ours.back() / theirs.back());
        }
        setProcessingProbeForTesting({});
        if (result == 0) {
            const char* target = engine == "standard" ? "0.60" : "0.60 of rubberband";
            // The first round is shown by itself because no apply came before it; the median below
            // mixes it with the later ones.
            std::printf("first apply after loading %.3f s, %s %.3f s, ratio %.3f (target <= %s)\n", ours.front(),
                        reference.c_str(), theirs.front(), ours.front() / theirs.front(), target);
            // The temporary string behind c_str() lives until the end of the full expression, so
            // the pointer is still valid while printf runs.
            std::printf("result:first-apply-(window%s)\t%.3f\t%s\t%.3f\t-\n", engine == "standard" ? "" : ("-" + engine).c_str(),
                        ours.front(), reference.c_str(), theirs.front());
            // This is the ratio of the medians, not the median of the ratios: 2, 3 and 10 s
            // against 4, 5 and 6 s give 3 / 5 = 0.6.
            std::printf("median: apply to redrawn %.3f s, %s %.3f s, ratio %.3f (target <= %s)\n", median(ours),
                        reference.c_str(), median(theirs), median(ours) / median(theirs), target);
            std::printf("median cpu:  apply to redrawn %.3f s, %s %.3f s, ratio %.3f\n", median(oursCpu), reference.c_str(),
                        median(theirsCpu), median(oursCpu) / median(theirsCpu));
            std::printf("median phases: to worker %.3f, selection file %.3f, library + result file %.3f, "
                        "read-back %.3f, swap + draw %.3f s\n",
                        median(start), median(selection), median(library), median(readBack), median(swapAndDraw));
            // Last line for bench/run's table: ours, tool, tool's time, MiB per minute.
            std::printf("result\t%.3f\t%s\t%.3f\t-\n", median(ours), reference.c_str(), median(theirs));
        }
        window.close();
    }
    ImagePack::shared().releaseDirectory();
    return result;
}
