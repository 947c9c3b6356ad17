#include "app/CAppZEL.h"

#include "app/CDlgZEL.h"
#include "sound/session/ProcessingFolder.h"
#include "widgets/ImagePack.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QTimer>

#include <filesystem>
#include <string>
#include <system_error>

int CAppZEL::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zel"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZEL"));
    QApplication::setDesktopFileName(QStringLiteral("zel"));
    // "돋움" is not installed on Linux; the Korean font of the system stands in.
    QFont::insertSubstitution(QStringLiteral("돋움"), QStringLiteral("NanumGothic"));
    // A run that was killed or crashed left its temporary files behind.
    removeStaleTemporaryFiles(processingFolder());

    // Read before the window exists: the drop screen takes its picture while
    // the screens are built. Without a pack ZEL runs without pictures.
    ImagePack::shared().readDirectory(imagePackPath());

    int result = 0;
    {
        CDlgZEL window;
        window.show();
        // A file named on the command line (a file manager's "Open With")
        // arrives like a drop on the drop screen.
        // argv after QApplication took its own options out.
        const QList<QByteArray> files = nativeFilesFromArguments(argc, argv);
        if (!files.isEmpty())
            QTimer::singleShot(0, &window, [&window, files] { window.openNativeFiles(files); });
        result = app.exec();
    }
    // Every picture belongs to the window and is gone with it.
    ImagePack::shared().releaseDirectory();
    return result;
}

QString CAppZEL::programFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString CAppZEL::imagePackPath()
{
    const QString beside = programFolder() + QStringLiteral("img_ZEL.cab");
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(programFolder() + QStringLiteral("../share/zel/img_ZEL.cab"));
    if (QFileInfo::exists(installed))
        return installed;
    return beside;
}

QList<QByteArray> CAppZEL::nativeFilesFromArguments(int argc, const char* const* argv)
{
    QList<QByteArray> files;
    for (int i = 1; i < argc && argv[i]; ++i) {
        // std::filesystem keeps POSIX names as bytes.
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(argv[i]), error);
        if (error)
            path = std::filesystem::path(argv[i]);
        std::string cleaned = path.lexically_normal().native();
        if (cleaned.size() > 1 && cleaned.back() == '/')
            cleaned.pop_back();
        files << QByteArray::fromStdString(cleaned);
    }
    return files;
}
