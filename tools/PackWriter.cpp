/*
 * Builds an archive in memory and saves it. Entries are kept in the order they were added, and a
 * name added twice stays in twice. Building packs each entry, appends it to the data and notes its
 * name, offset and both sizes in a directory that follows the data. The offset comes last, so a
 * reader can find the directory from the end of the file.
 */
#include "PackWriter.h"

#include "widgets/ImagePackKey.h"

#include <QFile>
#include <QSaveFile>

#include <cstdint>

namespace {

// Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void putU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

void PackWriter::add(const QByteArray& name, const QByteArray& bytes)
{
    entries_.emplace_back(name, bytes);
}

// A control byte below 0x80 announces that many plus one literal bytes; from 0x80 on, it repeats
// the next byte (control - 0x80 + 2) times. "AAAB" becomes 0x81 'A' 0x00 'B'. Empty input gives
// empty output.
QByteArray PackWriter::pack(const QByteArray& bytes)
{
    QByteArray out;
    const qsizetype n = bytes.size();
    qsizetype literalStart = 0;
    auto flushLiteral = [&](qsizetype end) {
        while (literalStart < end) {
            const qsizetype len = std::min<qsizetype>(128, end - literalStart);
            out.append(static_cast<char>(len - 1));
            out.append(bytes.constData() + literalStart, len);
            literalStart += len;
        }
    };
    qsizetype i = 0;
    while (i < n) {
        qsizetype run = 1;
        while (i + run < n && run < 129 && bytes[i + run] == bytes[i])
            ++run;
        // Two equal bytes only pay as a repeat run when no literal is open.
        if (run >= 3 || (run == 2 && literalStart == i)) {
            flushLiteral(i);
            out.append(static_cast<char>(0x80 + (run - 2)));
            out.append(bytes[i]);
            i += run;
            literalStart = i;
        } else {
            // literalStart stays put, so these bytes wait for the next flush as part of the open
            // literal.
            i += run;
        }
    }
    flushLiteral(n);
    return out;
}

QByteArray PackWriter::build() const
{
    QByteArray file;
    QByteArray directory;
    putU32(directory, static_cast<uint32_t>(entries_.size()));
    for (const auto& [name, bytes] : entries_) {
        const QByteArray packed = pack(bytes);
        putU32(directory, static_cast<uint32_t>(name.size()));
        for (char c : name)
            directory.append(static_cast<char>(static_cast<uint8_t>(c) ^ kImagePackNameKey));
        // Taken before the append below, while the size of the data is still this entry's start.
        putU32(directory, static_cast<uint32_t>(file.size()));
        putU32(directory, static_cast<uint32_t>(bytes.size()));
        putU32(directory, static_cast<uint32_t>(packed.size()));
        file.append(packed);
    }
    const auto directoryOffset = static_cast<uint32_t>(file.size());
    file.append(directory);
    putU32(file, directoryOffset);
    return file;
}

bool PackWriter::writeTo(const QString& path) const
{
    const QByteArray bytes = build();
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    existing.close();
    // QSaveFile replaces the target only in commit(), so a failed open or write leaves the old
    // file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(bytes) != bytes.size())
        return false;
    return out.commit();
}
