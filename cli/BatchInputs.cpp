/*
 * Turns the FILE arguments into a flat list of inputs, walking each folder on the way. Paths are
 * handled as bytes, so a name in any encoding reaches the list unchanged. A folder that cannot be
 * opened or holds nothing to convert becomes an entry with its problem text, so the other
 * arguments still go on. Names that look like earlier results are recognised by one pattern, used
 * both in the walk and for files given directly.
 */
#include "cli/BatchInputs.h"

#include "sound/files/SoundFileTypes.h"

#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Keeps the slash, so that a name can be put right behind it: "a/b/c.mp3" gives "a/b/", and
// "c.mp3" gives "".
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash + 1);
}

QByteArray nameOf(const QByteArray& path)
{
    // Without a slash the index is -1, so the whole path is taken.
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray withoutExtension(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A dot in first place is part of the name, not the start of an extension: ".song" stays
    // whole, "a.b.mp3" becomes "a.b".
    return dot > 0 ? name.left(dot) : name;
}

QString reasonOf(const std::error_code& error)
{
    return QString::fromStdString(error.message());
}

// The sound files below `root` (relative paths, bytes), and the folders on
// the way that could not be read.
void walk(const fs::path& root, const fs::path& relative, std::vector<QByteArray>& files,
          std::vector<std::pair<QByteArray, QString>>& unreadable)
{
    std::error_code error;
    fs::directory_iterator it(root / relative, error);
    if (error) {
        // For the folder given itself the relative path is empty; expandBatchInputs then shows the
        // argument instead.
        unreadable.emplace_back(QByteArray::fromStdString(relative.native()), reasonOf(error));
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            unreadable.emplace_back(QByteArray::fromStdString(relative.native()), reasonOf(error));
            return;
        }
        const std::string name = it->path().filename().native();
        if (name.empty() || name[0] == '.')
            continue;
        const fs::path below = relative / name;
        std::error_code kind;
        // is_directory follows links, so a link to a folder is caught here and passed over.
        // Walking it could loop for ever when it points to a folder above.
        if (it->is_directory(kind)) {
            if (!it->is_symlink(kind))
                walk(root, below, files, unreadable);
            continue;
        }
        const QByteArray bytes = QByteArray::fromStdString(name);
        // Links to regular files are taken, while pipes, sockets and dangling links are not.
        if (it->is_regular_file(kind) && hasOpenableExtension(bytes) && !isConvertedName(bytes))
            files.push_back(QByteArray::fromStdString(below.native()));
    }
}

} // namespace

// Only the last path component is matched. "d/song.tempo+2.pitch-3.mp3" and
// "song.speed75.pitch+0.cents+20.wav" both give "song" as the original; without a match,
// `original` is left untouched.
bool isConvertedName(const QByteArray& name, QByteArray* original)
{
    // Latin-1 keeps every byte as one character, whatever the name's encoding.
    static const QRegularExpression suffix(QStringLiteral("^(.+)\\.(?:tempo[+-][0-9]+|speed[0-9]+)\\.pitch[+-][0-9]+(?:\\.cents[+-][0-9]+)?\\.[^./]+$"));
    const QRegularExpressionMatch m = suffix.match(QString::fromLatin1(nameOf(name)));
    if (!m.hasMatch())
        return false;
    if (original)
        *original = m.captured(1).toLatin1();
    return true;
}

// Entries keep the order of the arguments, and a file given twice is listed twice.
std::vector<BatchInput> expandBatchInputs(const std::vector<QByteArray>& arguments)
{
    std::vector<BatchInput> inputs;
    for (const QByteArray& argument : arguments) {
        // Compared before the disk is asked, so a file really called "-" has to be given as "./-".
        if (argument == "-") {
            inputs.push_back(BatchInput{argument, {}, true, {}});
            continue;
        }
        std::error_code error;
        const fs::path path(argument.toStdString());
        // A path that does not exist comes this way too and is listed like a file.
        if (!fs::is_directory(path, error)) {
            QByteArray original;
            // With "song.wav song.tempo+2.pitch+0.mp3" the second is dropped. Folders are compared
            // as text, so "./song.wav" would not count as its original.
            const bool ownOutput = isConvertedName(argument, &original)
                && std::any_of(arguments.begin(), arguments.end(), [&](const QByteArray& other) {
                       return other != argument && folderOf(other) == folderOf(argument)
                           && withoutExtension(nameOf(other)) == original && !isConvertedName(other);
                   });
            if (!ownOutput)
                inputs.push_back(BatchInput{argument, {}, false, {}});
            continue;
        }

        QByteArray root = argument;
        // "music//" becomes "music", while "/" keeps its only slash.
        while (root.size() > 1 && root.endsWith('/'))
            root.chop(1);
        std::vector<QByteArray> files;
        std::vector<std::pair<QByteArray, QString>> unreadable;
        walk(fs::path(root.toStdString()), fs::path(), files, unreadable);
        // The order in which a directory is read is unspecified; sorting makes it the same on each
        // run.
        std::sort(files.begin(), files.end());
        const QByteArray prefix = root.endsWith('/') ? root : root + '/';
        for (const auto& [folder, reason] : unreadable) {
            BatchInput problem{folder.isEmpty() ? argument : prefix + folder, {}, false, {}};
            problem.problem = QStringLiteral("cannot read the folder: ") + reason;
            inputs.push_back(std::move(problem));
        }
        if (files.empty() && unreadable.empty()) {
            BatchInput problem{argument, {}, false, QStringLiteral("no sound or video files in this folder")};
            inputs.push_back(std::move(problem));
        }
        // For the folder "music" and the file "rock/a.mp3", the path is "music/rock/a.mp3" and the
        // subfolder "rock/".
        for (const QByteArray& file : files)
            inputs.push_back(BatchInput{prefix + file, folderOf(file), false, {}});
    }
    return inputs;
}
