/*
 * Turns the kept loops into a JSON document and back. parse() checks the size, the header and then
 * each file entry, and stops at the first thing it does not accept, so a caller gets a whole
 * object or none. set() holds its input to the same limits before storing it, so that toJson() can
 * write the map out unchecked. Both directions share the constants and the map from identity to
 * entry.
 */
#include "sound/session/SavedLoops.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QLatin1String kKind("zel saved loops");
constexpr int kVersion = 1;
// Far beyond any sound (chunks of 16 KB), and safe to do sums with.
constexpr int kMaxChunk = 1 << 28;
// Counted in QString's UTF-16 units, not bytes. A longer identity is turned away by both parse()
// and set(); a longer name is refused by parse() but cut by set().
constexpr qsizetype kMaxText = 4096;

// Gives parse() its one-statement exits; a null `reason` just drops the text.
std::optional<SavedLoops> refuse(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return std::nullopt;
}

// A whole number within 0 ... kMaxChunk.
bool chunkNumber(const QJsonValue& v, int& out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. The cast then drops any fraction: 12.5 becomes 12, differs and is refused, while
    // 12.0 passes.
    if (!(d >= 0 && d <= kMaxChunk) || d != static_cast<double>(static_cast<int>(d)))
        return false;
    out = static_cast<int>(d);
    return true;
}

} // namespace

std::optional<SavedLoops> SavedLoops::parse(QByteArrayView bytes, QString* reason)
{
    // Tested before toByteArray() copies the bytes and the JSON parser works on them.
    if (bytes.size() > kMaxBytes)
        return refuse(reason, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(reason, QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        return refuse(reason, QStringLiteral("not a JSON object"));
    const QJsonObject top = doc.object();
    if (top.value(QLatin1String("kind")).toString() != kKind)
        return refuse(reason, QStringLiteral("not a loops file of this program"));
    const QJsonValue version = top.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != kVersion)
        return refuse(reason, QStringLiteral("version %1 not understood").arg(version.toVariant().toString()));
    const QJsonValue files = top.value(QLatin1String("files"));
    if (!files.isObject())
        return refuse(reason, QStringLiteral("no \"files\" object"));

    // Filled locally and returned only after the last entry has passed: one bad loop discards the
    // files already read.
    SavedLoops result;
    const QJsonObject all = files.toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QString identity = it.key();
        if (identity.isEmpty() || identity.size() > kMaxText)
            return refuse(reason, QStringLiteral("a file without a usable identity"));
        if (!it.value().isObject())
            return refuse(reason, QStringLiteral("file %1 is not an object").arg(identity));
        const QJsonObject file = it.value().toObject();
        const QJsonValue name = file.value(QLatin1String("name"));
        // A missing name is accepted and becomes an empty string below; a name of another type is
        // not.
        if (!name.isUndefined() && (!name.isString() || name.toString().size() > kMaxText))
            return refuse(reason, QStringLiteral("file %1 has a bad name").arg(identity));
        const QJsonValue loops = file.value(QLatin1String("loops"));
        // An empty list is refused because set() erases such a file instead of keeping it.
        if (!loops.isArray() || loops.toArray().isEmpty() || loops.toArray().size() > kMaxLoops)
            return refuse(reason, QStringLiteral("file %1 needs 1 to %2 loops").arg(identity).arg(kMaxLoops));
        Entry entry;
        entry.name = name.toString();
        for (const QJsonValue& loop : loops.toArray()) {
            ChunkRange r;
            const QJsonObject o = loop.toObject();
            // Equal numbers are a loop of one chunk.
            if (!loop.isObject() || !chunkNumber(o.value(QLatin1String("first")), r.first)
                || !chunkNumber(o.value(QLatin1String("last")), r.last) || r.last < r.first)
                return refuse(reason, QStringLiteral("file %1 has a bad loop").arg(identity));
            entry.loops.push_back(r);
        }
        result.files_.emplace(identity, std::move(entry));
    }
    return result;
}

QByteArray SavedLoops::toJson() const
{
    QJsonObject files;
    for (const auto& [identity, entry] : files_) {
        QJsonArray loops;
        for (const ChunkRange& r : entry.loops)
            loops.append(QJsonObject{{QLatin1String("first"), r.first}, {QLatin1String("last"), r.last}});
        files.insert(identity, QJsonObject{{QLatin1String("name"), entry.name}, {QLatin1String("loops"), loops}});
    }
    const QJsonObject top{{QLatin1String("kind"), kKind}, {QLatin1String("version"), kVersion}, {QLatin1String("files"), files}};
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

std::vector<ChunkRange> SavedLoops::loops(const QString& identity) const
{
    // find() rather than operator[], which would add an entry for an unknown file.
    const auto it = files_.find(identity);
    return it == files_.end() ? std::vector<ChunkRange>{} : it->second.loops;
}

void SavedLoops::set(const QString& identity, const QString& name, std::vector<ChunkRange> loops)
{
    // Only what parse() takes back.
    if (identity.isEmpty() || identity.size() > kMaxText)
        return;
    // Bad ranges go before the count is cut, so they use up no place: of twelve loops with two
    // reversed, ten remain and the first nine are kept.
    std::erase_if(loops, [](const ChunkRange& r) { return r.first < 0 || r.last < r.first || r.last > kMaxChunk; });
    if (loops.empty()) {
        files_.erase(identity);
        return;
    }
    if (loops.size() > static_cast<size_t>(kMaxLoops))
        loops.resize(kMaxLoops);
    files_[identity] = Entry{name.left(kMaxText), std::move(loops)};
}
