// `zel FILE`: a file named on the command line arrives like a drop.
#include "UserWindow.h"

#include "app/CAppZEL.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CommandLine, FilesFromArgumentsAreAbsolute)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so the calls are all made first and the
    // folder is put back before anything is compared.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto files = [](std::vector<const char*> args) {
        // The array has no closing null, so the function must go by the count alone.
        return CAppZEL::nativeFilesFromArguments(static_cast<int>(args.size()), args.data());
    };
    const QList<QByteArray> none = files({"zel"});
    const QList<QByteArray> one = files({"zel", "song.mp3"});
    const QList<QByteArray> nested = files({"zel", "../music/노래 1.wav"});
    const QList<QByteArray> absolute = files({"/usr/bin/zel", "/data/a.mp4"});
    QDir::setCurrent(previous);

    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(CAppZEL::nativeFilesFromArguments(0, nullptr).isEmpty());
    // Canonical, because the temporary folder may be reached through a symbolic link while the
    // current folder is reported resolved.
    const QByteArray here = QFile::encodeName(QDir(dir.path()).canonicalPath());
    EXPECT_EQ(one, QList<QByteArray>{here + "/song.mp3"});
    EXPECT_EQ(nested, QList<QByteArray>{QFile::encodeName(QDir::cleanPath(QFile::decodeName(here) + "/../music/노래 1.wav"))});
    EXPECT_EQ(absolute, QList<QByteArray>{"/data/a.mp4"});
}

// What CAppZEL::run does with them: opened once the window is up, as a drop.
TEST(CommandLine, NamedFileLoadsLikeADrop)
{
    const QString wav = testsupport::sineWav("argument.wav", 440, 0.5);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(wav).absolutePath()));
    const char* argv[] = {"zel", "argument.wav", nullptr};
    const QList<QByteArray> files = CAppZEL::nativeFilesFromArguments(2, argv);
    QDir::setCurrent(previous);

    testsupport::UserWindow w;
    // The folder was already put back, so this load works only if the name was made absolute
    // earlier.
    w->openNativeFiles(files);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    EXPECT_TRUE(w.prompter->messages.isEmpty());
    EXPECT_EQ(QFileInfo(w->session().loadPath()).canonicalFilePath(), QFileInfo(wav).canonicalFilePath());
    // 88200 / 16384 is 5.4, so the sixth chunk is only partly filled.
    EXPECT_EQ(w->session().chunks().count(), 6);   // 88200 bytes
}
