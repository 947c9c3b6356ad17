#include "sound/session/ProcessingFolder.h"

#include "platform/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

// The program's name as the kernel keeps it (at most 15 bytes), "" when the
// process does not exist or cannot be looked at.
QByteArray commandName(const QByteArray& pid)
{
    QFile comm(QByteArrayLiteral("/proc/") + pid + QByteArrayLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return comm.readAll().trimmed();
}

QByteArray executable(const QByteArray& pid)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink((QByteArrayLiteral("/proc/") + pid + QByteArrayLiteral("/exe")).constData(), target,
                                 sizeof target);
    return n > 0 ? QByteArray(target, static_cast<qsizetype>(n)) : QByteArray();
}

bool processExists(const QByteArray& pid)
{
    return ::access((QByteArrayLiteral("/proc/") + pid).constData(), F_OK) == 0;
}

// Another copy of this program: the same executable, or the same name (an
// installed copy and a built one differ in path; the executable of another
// user's process cannot be read at all).
bool isThisProgram(const QByteArray& pid)
{
    if (pid == QByteArray::number(QCoreApplication::applicationPid()))
        return true;
    const QByteArray exe = executable(pid);
    if (!exe.isEmpty() && exe == executable(QByteArrayLiteral("self")))
        return true;
    const QByteArray name = commandName(pid);
    return !name.isEmpty() && name == commandName(QByteArrayLiteral("self"));
}

} // namespace

QString processingFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const char* reason = "no data folder";
    if (!folder.isEmpty()) {
        reason = "cannot be created";
        if (QDir().mkpath(folder)) {
            // access() also says no on a read-only file system, even to root.
            if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
                return folder;
            reason = std::strerror(errno);
        }
    }
    qCWarning(lcProcessing) << "data folder" << folder << reason << "- temporary files go to" << QDir::tempPath();
    return QDir::tempPath();
}

QString selectionFilePath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral(".1545871-%1.dat").arg(QCoreApplication::applicationPid()));
}

QString resultFilePath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral(".4534155-%1.dat").arg(QCoreApplication::applicationPid()));
}

int removeStaleTemporaryFiles(const QString& folder)
{
    static const QRegularExpression name(QStringLiteral("^\\.(1545871|4534155)-([0-9]{1,10})\\.dat$"));
    const QDir dir(folder);
    int removed = 0;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        const QByteArray pid = m.captured(2).toLatin1();
        if (processExists(pid) && isThisProgram(pid))
            continue;
        if (QFile::remove(dir.filePath(entry)))
            ++removed;
    }
    return removed;
}
