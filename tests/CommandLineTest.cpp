// `zel FILE`: a file named on the command line arrives like a drop.
#include "UserWindow.h"

#include "app/CAppZEL.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CommandLine, FilesFromArgumentsAreAbsolute)
{
    QTemporaryDir dir;
    // The names are resolved against the process's current folder, so the test moves into a fresh
    // temporary one and remembers the way back.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QStringList none = CAppZEL::filesFromArguments({"zel"});
    const QStringList one = CAppZEL::filesFromArguments({"zel", "song.mp3"});
    const QStringList nested = CAppZEL::filesFromArguments({"zel", "../music/노래 1.wav"});
    const QStringList absolute = CAppZEL::filesFromArguments({"/usr/bin/zel", "/data/a.mp4"});
    // The old folder is restored before the checks, so a failed check does not leave later tests
    // running in a folder that is deleted with `dir`.
    QDir::setCurrent(previous);

    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(CAppZEL::filesFromArguments({}).isEmpty());
    EXPECT_EQ(one, QStringList{QDir(dir.path()).filePath("song.mp3")});
    EXPECT_EQ(nested, QStringList{QDir::cleanPath(dir.path() + "/../music/노래 1.wav")});
    EXPECT_EQ(absolute, QStringList{"/data/a.mp4"});
}

// What CAppZEL::run does with them: opened once the window is up, as a drop.
TEST(CommandLine, NamedFileLoadsLikeADrop)
{
    const QString wav = testsupport::sineWav("argument.wav", 440, 0.5);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(wav).absolutePath()));
    const QStringList files = CAppZEL::filesFromArguments({"zel", "argument.wav"});
    // The list already holds an absolute path, so the load below still finds the file after the
    // folder is switched back.
    QDir::setCurrent(previous);

    testsupport::UserWindow w;
    w->openDroppedFiles(files);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    EXPECT_TRUE(w.prompter->messages.isEmpty());
    EXPECT_EQ(w->session().loadPath(), wav);
    // 88200 / 16384 is about 5.4, so five full chunks and a sixth for the rest.
    EXPECT_EQ(w->session().chunks().count(), 6);   // 88200 bytes
}
