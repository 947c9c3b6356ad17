#pragma once
#include "sound/chunks/ChunkRange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>
#include <optional>
#include <vector>

// The loops kept for each sound file, by the file's identity (see
// fileIdentity): up to nine ranges of chunks each, numbered 1 ... 9 in
// order, with the file's name as it was last seen (for a person reading the
// file). Read from and written as a small JSON document:
//
//   {"kind": "zel saved loops", "version": 1,
//    "files": {"<identity>": {"name": "song.mp3",
//                             "loops": [{"first": 12, "last": 40}, ...]}}}
class SavedLoops {
public:
    static constexpr int kMaxLoops = 9;
    // Larger input is not looked at.
    static constexpr qsizetype kMaxBytes = 8 * 1024 * 1024;

    struct Entry {
        QString name;
        std::vector<ChunkRange> loops;
        bool operator==(const Entry&) const = default;
    };

    // The document's bytes as they are, from any source: nullopt (with the
    // reason) for anything that is not exactly such a document. Never throws.
    static std::optional<SavedLoops> parse(QByteArrayView bytes, QString* reason = nullptr);
    // The document, indented; parse() gives back an equal object.
    QByteArray toJson() const;

    // The loops of one file; none for a file not kept.
    std::vector<ChunkRange> loops(const QString& identity) const;
    // Replaces a file's loops (at most kMaxLoops are kept); no loops forget the file.
    void set(const QString& identity, const QString& name, std::vector<ChunkRange> loops);
    const std::map<QString, Entry>& files() const { return files_; }

    bool operator==(const SavedLoops&) const = default;

private:
    std::map<QString, Entry> files_;
};
