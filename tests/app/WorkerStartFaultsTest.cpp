// A worker thread that cannot be created (no thread, no memory) ends like a
// failed worker: its message, the program alive, nothing changed.
#include "DiskAudio.h"
#include "UserWindow.h"

#include "sound/base/WorkerThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Fault = WorkerThread::StartFault;

// Sets a start fault for one scope.
struct FaultyStarts {
    // The setting is static, shared by the whole program, and the destructor puts back None rather
    // than an earlier value, so these scopes must not be nested.
    explicit FaultyStarts(Fault f) { WorkerThread::setStartFaultForTesting(f); }
    ~FaultyStarts() { WorkerThread::setStartFaultForTesting(Fault::None); }
};

const char* name(Fault f) { return f == Fault::NoThread ? "no thread" : "no memory"; }

} // namespace

// Each fault goes through three blocks, each with its own window. The fault covers only the
// triggering call, so the checks and the retry that follows run with thread creation working
// again.
TEST(WorkerStartFaults, LoadSaveAndPlayEndAsFailures)
{
    const QString wav = testsupport::sineWav("start-faults.wav", 440, 0.5);
    for (Fault fault : {Fault::NoThread, Fault::NoMemory}) {
        SCOPED_TRACE(name(fault));
        {
            testsupport::UserWindow w;
            {
                FaultyStarts faulty(fault);
                w->openNativeFiles({QFile::encodeName(wav)});
            }
            EXPECT_EQ(w->currentScreen(), ScreenId::Drop);
            EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("LoadMultimedia FAIL")});
            EXPECT_EQ(w->session().chunks().count(), 0);
            // A failed start must also give up the Load task it took.
            EXPECT_FALSE(w->session().held(EditSession::Task::Load));
            // The next drop works.
            w.prompter->messages.clear();
            EXPECT_TRUE(w.load(wav));
        }
        {
            // Declared before the window, so the folder is removed only after the window is gone.
            QTemporaryDir out;
            const QString kept = out.filePath("kept.mp3");
            QFile f(kept);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("previous song");
            f.close();
            testsupport::UserWindow w;
            w.hold({.seconds = 1.0});
            const auto before = w.rangeWorking();
            // The fresh name shows that a failed save leaves no new file, the existing one that
            // its old content survives.
            for (const QString& target : {out.filePath("new.mp3"), kept}) {
                // The check below compares the whole list, so the first target's message would
                // fail the second round.
                w.prompter->messages.clear();
                w.prompter->saveAnswers.push_back(target);
                {
                    FaultyStarts faulty(fault);
                    w.press(CStatusEdit::Save);
                }
                EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
                EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("저장실패")});
                EXPECT_FALSE(w->session().held(EditSession::Task::Save));
            }
            // Hidden files are listed too, so a leftover temporary file with a leading dot would
            // show up.
            EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.mp3"});
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("previous song"));
            EXPECT_EQ(w.rangeWorking(), before);
            // With threads again the same save succeeds.
            EXPECT_EQ(w.save(out.filePath("new.mp3")), QStringLiteral("저장성공"));
        }
        {
            diskaudio::Capture capture;
            testsupport::UserWindow w;
            w.hold({.seconds = 1.0});
            {
                FaultyStarts faulty(fault);
                w.press(CStatusEdit::Play);
            }
            EXPECT_FALSE(w.session().playbackState().isPlaying());
            // Unlike load and save, a failed playback start shows no message.
            EXPECT_TRUE(w.prompter->messages.isEmpty());
            EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
            w.press(CStatusEdit::Play);
            // qWaitFor keeps handling events while it waits and returns false after 60000 ms, so
            // playback that never ends fails the test instead of hanging it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.session().playbackState().isPlaying(); }, 60000));
        }
    }
}
