/*
 * Builds an ID3v2.4 tag in memory. The frames are gathered first, because the ten-byte tag header
 * ahead of them states their total size. A frame is a four-letter id, a syncsafe size, two flag
 * bytes and the body.
 */
#include "sound/files/Id3Tag.h"

#include <string>

namespace {

constexpr char kUtf8 = 3;
constexpr char kFrontCover = 3;

// Sizes in ID3v2.4 are "syncsafe": seven bits a byte, so that no size looks
// like the start of an MP3 frame.
void appendSyncsafe(QByteArray& out, size_t value)
{
    // The highest seven bits go first: 300 = 2 * 128 + 44 becomes 00 00 02 2C. Four such bytes
    // hold sizes below 2^28.
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((value >> shift) & 0x7F);
}

void appendFrame(QByteArray& out, const char* id, const QByteArray& body)
{
    out += QByteArray(id, 4);
    appendSyncsafe(out, static_cast<size_t>(body.size()));
    out += QByteArray(2, '\0');  // no flags
    out += body;
}

void appendText(QByteArray& out, const char* id, const std::string& text)
{
    if (text.empty())
        return;
    appendFrame(out, id, kUtf8 + QByteArray::fromStdString(text));
}

} // namespace

QByteArray id3v2Tag(const MediaTags& tags)
{
    if (tags.empty())
        return {};
    QByteArray frames;
    appendText(frames, "TIT2", tags.title);
    appendText(frames, "TPE1", tags.artist);
    appendText(frames, "TALB", tags.album);
    appendText(frames, "TRCK", tags.track);
    appendText(frames, "TDRC", tags.date);
    appendText(frames, "TCON", tags.genre);
    if (tags.hasCover()) {
        QByteArray body;
        body += kUtf8;
        body += QByteArray::fromStdString(tags.cover.mimeType);
        // The type string has no length of its own; this zero ends it.
        body += '\0';
        body += kFrontCover;
        body += '\0';  // no description
        body += QByteArray(reinterpret_cast<const char*>(tags.cover.data.data()), static_cast<qsizetype>(tags.cover.data.size()));
        appendFrame(frames, "APIC", body);
    }
    // The length is given because the literal holds zero bytes, which would otherwise end it
    // early.
    QByteArray tag("ID3\x04\x00\x00", 6);
    appendSyncsafe(tag, static_cast<size_t>(frames.size()));
    return tag + frames;
}
