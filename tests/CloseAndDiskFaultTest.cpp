// Faults around the long tasks: the window closed while one runs, and a disk
// that fills while an MP3 is written.
#include "DecodedSound.h"
#include "DiskAudio.h"
#include "UserWindow.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>

using testsupport::UserWindow;

namespace {

constexpr double kLongSeconds = 60;

struct CloseCase {
    const char* name;
    int screen;   // current when the window closes
    std::function<void(UserWindow&, const QString& target)> reach;
};

} // namespace

// Whatever state the worker is in when the window closes, the close ends, no
// result is acted on, the temporary files are gone and the target folder holds
// no partial MP3 (a save that finished before the close may leave a whole one).
TEST(CloseFault, ClosingDuringEachLongTaskEndsCleanly)
{
    const QString longWav = testsupport::sineWav("long-tone.wav", 440, kLongSeconds);
    const CloseCase cases[] = {
        {"load", 1, [&](UserWindow& w, const QString&) { w->openDroppedFiles({longWav}); }},
        {"processing", 5,
         [](UserWindow& w, const QString&) {
             w.holdSine(kLongSeconds);
             w.press(CStatusEdit::TempoUp, 3);
             w.press(CStatusEdit::PitchUp, 2);
             w.press(CStatusEdit::Apply);
         }},
        {"save", 3,
         [](UserWindow& w, const QString& target) {
             w.holdSine(kLongSeconds);
             w.prompter->saveAnswers.push_back(target);
             w.press(CStatusEdit::Save);
         }},
        {"playback", 2,
         [](UserWindow& w, const QString&) {
             w.holdSine(kLongSeconds);
             w.press(CStatusEdit::Play);
             ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->playCursor() >= 100; }, 60000));
         }},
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

        EXPECT_FALSE(w->loadWorkerHeld());
        EXPECT_FALSE(w->saveWorkerHeld());
        EXPECT_EQ(w->editScreen(), nullptr);
        EXPECT_TRUE(w->chunks().empty());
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

// A save that runs out of room says so, leaves no temporary file, and keeps
// the file it would have replaced.
TEST(DiskFault, FullDiskDuringSaveFailsAndKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir dir;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::mount("zel-small", mountPoint.constData(), "tmpfs", 0, "size=200k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    const QString target = dir.filePath("song.mp3");
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("previous song");
    existing.close();

    UserWindow w;
    w.holdSine(20);   // about 320 kB of MP3
    EXPECT_EQ(w.save(target), QStringLiteral("저장실패"));
    EXPECT_EQ(decoded::entries(dir.path()), QStringList{"song.mp3"});
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("previous song"));
}
