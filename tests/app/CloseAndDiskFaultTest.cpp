// Faults around the long tasks: the window closed while one runs, and a disk
// that fills while a save or a processing run writes its file.
#include "DecodedSound.h"
#include "DiskAudio.h"
#include "UserWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using testsupport::UserWindow;

namespace {

constexpr double kLongSeconds = 60;

struct CloseCase {
    const char* name;
    ScreenId screen;   // current when the window closes
    std::function<void(UserWindow&, const QString& target)> reach;
};

// Four chunks played (Space) or previewed (P) looping, seen at their end and
// back at their start.
void loopTwice(UserWindow& w, Qt::Key start)
{
    w.hold({.chunks = 4});
    w.key(Qt::Key_L);
    w.key(start);
    ASSERT_TRUE(w.session().looping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() == 30; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() == 0; }, 60000));
}

} // namespace

// Whatever state the worker is in when the window closes, the close ends, no
// result is acted on, the temporary files are gone and the target folder holds
// no partial MP3 (a save that finished before the close may leave a whole one).
TEST(CloseFault, ClosingDuringEachLongTaskEndsCleanly)
{
    const QString longWav = testsupport::sineWav("long-tone.wav", 440, kLongSeconds);
    const CloseCase cases[] = {
        {"load", ScreenId::Loading, [&](UserWindow& w, const QString&) { w->openNativeFiles({QFile::encodeName(longWav)}); }},
        {"processing", ScreenId::Processing,
         [](UserWindow& w, const QString&) {
             w.hold({.seconds = kLongSeconds});
             w.press(CStatusEdit::TempoUp, 3);
             w.press(CStatusEdit::PitchUp, 2);
             w.press(CStatusEdit::Apply);
         }},
        {"save", ScreenId::Saving,
         [](UserWindow& w, const QString& target) {
             w.hold({.seconds = kLongSeconds});
             w.prompter->saveAnswers.push_back(target);
             w.press(CStatusEdit::Save);
         }},
        // Play and preview, once through a long range and looping over a
        // short one (seen back at its start).
        {"playback", ScreenId::Edit,
         [](UserWindow& w, const QString&) {
             w.hold({.seconds = kLongSeconds});
             w.press(CStatusEdit::Play);
             ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() >= 100; }, 60000));
         }},
        {"preview", ScreenId::Edit,
         [](UserWindow& w, const QString&) {
             w.hold({.seconds = kLongSeconds});
             w.key(Qt::Key_P);
             ASSERT_TRUE(w.session().previewing());
             ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() >= 100; }, 60000));
         }},
        {"looping playback", ScreenId::Edit, [](UserWindow& w, const QString&) { loopTwice(w, Qt::Key_Space); }},
        {"looping preview", ScreenId::Edit, [](UserWindow& w, const QString&) { loopTwice(w, Qt::Key_P); }},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        diskaudio::Capture capture;
        QTemporaryDir out;
        const QString target = out.filePath("long.mp3");
        UserWindow w;
        c.reach(w, target);
        ASSERT_EQ(w->currentScreen(), c.screen);

        const auto t0 = std::chrono::steady_clock::now();
        w->close();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::printf("[          ] closing during %s took %lld ms\n", c.name, static_cast<long long>(ms.count()));

        EXPECT_FALSE(w->session().held(EditSession::Task::Load));
        EXPECT_FALSE(w->session().held(EditSession::Task::Save));
        EXPECT_FALSE(w->session().held(EditSession::Task::Process));
        EXPECT_FALSE(w->session().held(EditSession::Task::Play));
        EXPECT_EQ(w->editScreen(), nullptr);
        EXPECT_TRUE(w->session().chunks().empty());
        EXPECT_TRUE(testsupport::tempFilesGone());
        // Results posted by the stopping workers are not acted on.
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();

        const QStringList left = decoded::entries(out.path());
        if (!left.isEmpty()) {
            ASSERT_EQ(left, QStringList{"long.mp3"});
            // Finished before the close: then it is whole.
            const double chunks = std::ceil(kLongSeconds * 44100 * 4 / 16384);
            if (media::haveFfmpeg()) {
                EXPECT_EQ(static_cast<double>(decoded::decodeFirstChannel(target, 2).size()), chunks * 16384 / 4);
            }
        }
    }
}

// A folder on a file system of 200 kB, for as long as the object lives.
// Mounting needs root; empty path when it cannot be done.
class SmallDisk {
public:
    SmallDisk()
    {
        const QByteArray at = QFile::encodeName(dir_.path());
        if (::geteuid() == 0 && ::mount("zel-small", at.constData(), "tmpfs", 0, "size=200k") == 0)
            path_ = dir_.path();
    }
    ~SmallDisk()
    {
        if (!path_.isEmpty())
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const QString& path() const { return path_; }
    // Every file below the folder, with its path relative to it.
    QStringList files() const
    {
        QStringList out;
        QDirIterator it(path_, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(path_).relativeFilePath(it.next());
        return out;
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

// A save that runs out of room says so, leaves no temporary file, and keeps
// the file it would have replaced.
TEST(DiskFault, FullDiskDuringSaveFailsAndKeepsTheOldFile)
{
    SmallDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "cannot mount a small file system (needs root)";
    const QString target = QDir(disk.path()).filePath("song.mp3");
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("previous song");
    existing.close();

    UserWindow w;
    w.hold({.seconds = 20});   // about 320 kB of MP3
    EXPECT_EQ(w.save(target), QStringLiteral("저장실패"));
    EXPECT_EQ(disk.files(), QStringList{"song.mp3"});
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("previous song"));
}

// Processing whose temporary result does not fit says so and changes nothing.
TEST(DiskFault, FullDiskDuringProcessingFailsAndKeepsTheSound)
{
    SmallDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "cannot mount a small file system (needs root)";
    // The temporary files go to the per-user data folder.
    diskaudio::ScopedEnv dataHome("XDG_DATA_HOME", disk.path().toStdString());
    ASSERT_TRUE(processingFolder().startsWith(disk.path()));

    UserWindow w;
    w.hold({.seconds = 6 * 4096 / 44100.0});   // a selection file of 96 kB
    const std::vector<uint8_t> before = w.rangeWorking();
    w.press(CStatusEdit::TempoDown, 5);   // a result twice as long: it cannot fit beside it
    w.press(CStatusEdit::Apply);
    ASSERT_TRUE(w.waitForMessage());
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("처리실패")});
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_EQ(w.changedFlags(), std::vector<bool>(6, false));
    EXPECT_EQ(w.rangeWorking(), before);
    EXPECT_EQ(disk.files(), QStringList{});
}

// The last bytes of the temporary result go to the disk only when the file is
// finished; a disk that fills just then must fail the run, not hand back a
// result the file does not hold.
TEST(DiskFault, DiskFullAtTheLastBytesOfTheResultFailsTheRun)
{
    SmallDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "cannot mount a small file system (needs root)";
    UserWindow w;
    w.hold({.seconds = 3 * 4096 / 44100.0});   // 3 chunks: a selection file of 49196 bytes, 13 pages

    // A tempo whose result fits one buffer of the stream (4096 bytes) but,
    // after the 44-byte header, not one page of the disk.
    QTemporaryDir elsewhere;
    ProcessingJob job;
    job.sound = SoundRange{&w->session().chunks(), w->session().format(), ChunkRange{0, 2}};
    job.tempFolder = elsewhere.path();
    int tempo = 0;
    for (int t = 100; t <= 125 && tempo == 0; ++t) {
        job.amounts.tempoStep = t;
        ASSERT_EQ(runProcessing(job, {}), ProcessingResult::Done);
        const size_t bytes = w.rangeWorking().size();
        if (bytes + 44 > 4096 && bytes < 4096)
            tempo = t;
    }
    if (tempo == 0)
        GTEST_SKIP() << "no tempo gives a result of the size this needs";
    w.press(CStatusEdit::Restore);
    const std::vector<uint8_t> before = w.rangeWorking();

    diskaudio::ScopedEnv dataHome("XDG_DATA_HOME", disk.path().toStdString());
    processingFolder();
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk.path()).constData(), &fs), 0);
    QFile filler(QDir(disk.path()).filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const qint64 room = 14 * 4096;   // the selection file and one page of result
    ASSERT_EQ(filler.write(QByteArray(static_cast<qsizetype>(fs.f_bavail * fs.f_bsize - room), 'x')),
              static_cast<qint64>(fs.f_bavail * fs.f_bsize - room));
    filler.close();

    // The size check before the run sees room enough (another program fills
    // the disk meanwhile): the write itself must notice.
    setRoomProbeForTesting([](const QString&) { return ProcessingRoom{UINT64_MAX, UINT64_MAX}; });
    w.press(CStatusEdit::TempoUp, tempo);
    w.press(CStatusEdit::Apply);
    const bool back = w.waitForScreen(ScreenId::Edit);
    setRoomProbeForTesting({});
    ASSERT_TRUE(back);
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("처리실패")});
    EXPECT_EQ(w.changedFlags(), std::vector<bool>(3, false));
    EXPECT_EQ(w.rangeWorking(), before);
    EXPECT_EQ(disk.files(), QStringList{"filler"});
}
