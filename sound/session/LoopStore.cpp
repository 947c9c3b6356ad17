/*
 * Looks up and changes the loops of one file identity inside a single JSON file. A lookup parses
 * the whole file and picks out one entry; a change parses it again, sets that entry and writes
 * everything back. Both go through readLoops, which turns a file it cannot use into an empty
 * result. Only the change also asks for the FileState, because an empty result alone does not tell
 * whether writing would destroy something.
 */
#include "sound/session/LoopStore.h"

#include "sound/session/SavedLoops.h"
#include "platform/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace {

// Decides what setLoops may do: Missing and Ours are written straight away, Damaged is copied
// aside first, Unreadable stops the change.
enum class FileState { Missing, Ours, Damaged, Unreadable };

// What the file holds; nothing when it is missing or cannot be read as ours
// (the reason logged).
SavedLoops readLoops(const QString& path, FileState* state = nullptr)
{
    QFile file(path);
    FileState dummy;
    FileState& st = state ? *state : dummy;
    st = FileState::Missing;
    if (!file.exists())
        return {};
    QString reason;
    std::optional<SavedLoops> loops;
    // Stands for both an oversized file and a failed parse; only a failed open overrides it below.
    st = FileState::Damaged;
    if (!file.open(QIODevice::ReadOnly)) {
        st = FileState::Unreadable;
        reason = file.errorString();
    } else if (file.size() > SavedLoops::kMaxBytes) {
        // Checked before readAll, so an oversized file is never taken into memory.
        reason = QStringLiteral("larger than %1 bytes").arg(SavedLoops::kMaxBytes);
    } else {
        loops = SavedLoops::parse(file.readAll(), &reason);
    }
    if (loops) {
        st = FileState::Ours;
        return *loops;
    }
    qCWarning(lcLoops) << "ignoring the saved loops in" << path << ":" << reason;
    return {};
}

} // namespace

LoopStore::LoopStore(QString folder) : folder_(std::move(folder)) {}

QString LoopStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString LoopStore::path() const
{
    return folder_.isEmpty() ? QString() : QDir(folder_).filePath(QStringLiteral("loops.json"));
}

std::vector<ChunkRange> LoopStore::loops(const QString& identity) const
{
    if (folder_.isEmpty() || identity.isEmpty())
        return {};
    return readLoops(path()).loops(identity);
}

bool LoopStore::setLoops(const QString& identity, const QString& name, const std::vector<ChunkRange>& loops)
{
    if (folder_.isEmpty() || identity.isEmpty()) {
        qCWarning(lcLoops) << "no data folder to keep loops in";
        return false;
    }
    // Also true when the folder already exists.
    if (!QDir().mkpath(folder_)) {
        qCWarning(lcLoops) << "cannot create" << folder_ << "to keep loops in";
        return false;
    }
    FileState state = FileState::Missing;
    SavedLoops all = readLoops(path(), &state);
    if (state == FileState::Unreadable)
        return false;   // not ours to replace without looking
    if (state == FileState::Damaged) {
        // Kept for a person to look at; only the newest such copy.
        const QString aside = path() + QStringLiteral(".damaged");
        // QFile::copy does not overwrite, so an older copy has to go first.
        QFile::remove(aside);
        if (!QFile::copy(path(), aside))
            qCWarning(lcLoops) << "cannot keep the damaged" << path() << "as" << aside;
    }
    all.set(identity, name, loops);
    QSaveFile file(path());
    // The target is replaced only by commit; if an earlier step fails, the QSaveFile drops its
    // temporary file when destroyed.
    if (!file.open(QIODevice::WriteOnly) || file.write(all.toJson()) < 0 || !file.commit()) {
        qCWarning(lcLoops) << "cannot write" << path() << ":" << file.errorString();
        return false;
    }
    return true;
}
