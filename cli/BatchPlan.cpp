/*
 * Decides for each input, before anything is converted, where its output goes and whether it is
 * written. The identities of all input files are gathered first; then the inputs are walked in
 * order, each one named and checked against the outputs claimed so far, the inputs themselves and
 * what is on disk. The file system is only asked with stat, so planning changes nothing.
 */
#include "cli/BatchPlan.h"

#include "sound/base/FileNameBytes.h"

#include <QHash>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {

// A negative number brings its own sign, so only the plus is added: 3 gives "+3", 0 gives "+0", -2
// gives "-2".
QByteArray signedStep(int step) { return (step >= 0 ? QByteArray("+") : QByteArray()) + QByteArray::number(step); }

// Device and inode together identify a file however its path is spelled, so a hard link or a
// symbolic link to an input is recognised too.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

bool fileId(const QByteArray& path, FileId& id)
{
    struct stat st{};
    if (::stat(path.constData(), &st) != 0)
        return false;
    id = FileId{st.st_dev, st.st_ino};
    return true;
}

} // namespace

QByteArray batchOutputName(const QByteArray& input, int tempoStep, int pitchStep, SaveFormat format)
{
    return batchOutputName(input, Stretch{tempoStep, pitchStep}, format);
}

QByteArray batchOutputName(const QByteArray& input, const Stretch& amounts, SaveFormat format)
{
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole name.
    QByteArray name = input == "-" ? QByteArray("stdin") : input.mid(input.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // A dot in first place is no extension: ".mp3" stays whole, while "a.tar.gz" loses only ".gz".
    if (dot > 0)
        name.truncate(dot);
    // A path ending in a slash leaves an empty name, and ".." has just been cut to "."; neither
    // can name a file.
    if (name.isEmpty() || name == "." || name == "..")
        name = "sound";
    const QByteArray speed = amounts.speedFine != 0 ? ".speed" + QByteArray::number(amounts.speedPercent())
                                                    : ".tempo" + signedStep(amounts.tempoStep);
    const QByteArray cents = amounts.centsFine != 0 ? ".cents" + signedStep(amounts.centsFine) : QByteArray();
    return name + speed + ".pitch" + signedStep(amounts.pitchStep) + cents + '.' + saveFormatExtension(format).toLatin1();
}

std::vector<BatchItem> planBatch(const BatchOptions& options, const std::vector<BatchInput>& inputs)
{
    // Collected for the whole batch before the first decision, so an output that would overwrite a
    // later input is caught as well.
    std::vector<FileId> ids;
    for (const BatchInput& input : inputs) {
        FileId id{};
        if (!input.standardInput && input.problem.isEmpty() && fileId(input.path, id))
            ids.push_back(id);
    }

    std::vector<BatchItem> items;
    QHash<QByteArray, QString> claimed; // output -> the input that claims it
    const QByteArray folder = options.outputFolder.endsWith('/') ? options.outputFolder : options.outputFolder + '/';
    for (const BatchInput& input : inputs) {
        BatchItem item;
        item.input = input.path;
        item.displayName = input.standardInput ? QStringLiteral("standard input") : fileNameForDisplay(input.path);
        if (!input.problem.isEmpty()) {
            item.action = BatchItem::Refuse;
            item.reason = input.problem;
            items.push_back(std::move(item));
            continue;
        }
        if (options.toStandardOutput) {
            item.output = "-";
            item.displayOutput = QStringLiteral("standard output");
            items.push_back(std::move(item));
            continue;
        }
        const QByteArray name = batchOutputName(input.standardInput ? QByteArray("-") : input.path, options.amounts,
                                                options.format);
        item.output = folder + input.subfolder + name;
        item.displayOutput = fileNameForDisplay(item.output);
        FileId out{};
        const bool exists = fileId(item.output, out);
        // Both refusals are tested before the skip and keep cases, so --skip-existing cannot hide
        // a clash. Inputs "a/x.wav" and "b/x.mp3" given by path get the same output name, and the
        // second is refused.
        if (auto it = claimed.constFind(item.output); it != claimed.constEnd()) {
            item.action = BatchItem::Refuse;
            item.reason = QStringLiteral("its output %1 is already the output of %2").arg(item.displayOutput, *it);
        } else if (exists && std::find(ids.begin(), ids.end(), out) != ids.end()) {
            item.action = BatchItem::Refuse;
            item.reason = QStringLiteral("its output %1 is one of the input files").arg(item.displayOutput);
        } else if (exists && options.skipExisting) {
            item.action = BatchItem::Skip;
            item.reason = QStringLiteral("%1 exists, skipped").arg(item.displayOutput);
        } else if (exists && !options.force) {
            item.action = BatchItem::Keep;
            item.reason = QStringLiteral("%1 exists and is kept (--force replaces it, --skip-existing passes over it)")
                              .arg(item.displayOutput);
        }
        // Skipped and kept items claim their output too, so a later duplicate is refused. The
        // claim reads the item and has to come before the move.
        claimed.insert(item.output, item.displayName);
        items.push_back(std::move(item));
    }
    return items;
}
