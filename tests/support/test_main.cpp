#include "widgets/ImagePack.h"

#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QtMessageHandler previousHandler = nullptr;

// The offscreen platform complains about every minimum size; nothing to see.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    previousHandler(type, context, message);
}

} // namespace

// All tests share one offscreen QApplication; nothing needs a display or a
// sound card.
int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "disk");
    QTemporaryDir runtimeDir;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    }
    previousHandler = qInstallMessageHandler(quietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // What the program remembers goes to a folder of this run, never the user's.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QFont::insertSubstitution(QStringLiteral("돋움"), QStringLiteral("NanumGothic"));
    // The windows under test get the pictures the program would get.
    ImagePack::shared().readDirectory(QStringLiteral(ZEL_BUILD_DIR "/img_ZEL.cab"));
    const int result = RUN_ALL_TESTS();
    ImagePack::shared().releaseDirectory();
    return result;
}
