#include "cli/BatchPlan.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {

QString signedStep(int step) { return (step >= 0 ? QStringLiteral("+") : QString()) + QString::number(step); }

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

QString batchOutputName(const QByteArray& input, int tempoStep, int pitchStep, SaveFormat format)
{
    return batchOutputName(input, Stretch{tempoStep, pitchStep}, format);
}

QString batchOutputName(const QByteArray& input, const Stretch& amounts, SaveFormat format)
{
    QByteArray name = input.mid(input.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0)
        name.truncate(dot);
    if (name.isEmpty() || name == "." || name == "..")
        name = "sound";
    const QString speed = amounts.speedFine != 0 ? QStringLiteral(".speed") + QString::number(amounts.speedPercent())
                                                 : QStringLiteral(".tempo") + signedStep(amounts.tempoStep);
    const QString cents = amounts.centsFine != 0 ? QStringLiteral(".cents") + signedStep(amounts.centsFine) : QString();
    return QString::fromUtf8(name) + speed + QStringLiteral(".pitch") + signedStep(amounts.pitchStep) + cents
        + QLatin1Char('.') + saveFormatExtension(format);
}

std::vector<BatchItem> planBatch(const BatchOptions& options)
{
    std::vector<FileId> inputs;
    for (const QByteArray& file : options.files) {
        FileId id{};
        if (fileId(file, id))
            inputs.push_back(id);
    }

    std::vector<BatchItem> items;
    QHash<QString, QString> claimed; // output -> the input that claims it
    const QDir folder(options.outputFolder);
    for (const QByteArray& file : options.files) {
        BatchItem item;
        item.input = file;
        item.displayName = QString::fromUtf8(file);
        item.output = folder.absoluteFilePath(batchOutputName(file, options.amounts, options.format));
        FileId out{};
        const bool exists = fileId(QFile::encodeName(item.output), out);
        if (auto it = claimed.constFind(item.output); it != claimed.constEnd()) {
            item.action = BatchItem::Refuse;
            item.reason = QStringLiteral("its output %1 is already the output of %2").arg(item.output, *it);
        } else if (exists && std::find(inputs.begin(), inputs.end(), out) != inputs.end()) {
            item.action = BatchItem::Refuse;
            item.reason = QStringLiteral("its output %1 is one of the input files").arg(item.output);
        } else if (exists && !options.force) {
            item.action = BatchItem::Keep;
            item.reason = QStringLiteral("%1 exists and is kept (--force replaces it)").arg(item.output);
        }
        claimed.insert(item.output, item.displayName);
        items.push_back(std::move(item));
    }
    return items;
}
