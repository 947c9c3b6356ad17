/*
 * Reads a picture pack from its end: the trailer gives the directory's offset, and the directory
 * gives each entry's name, offset and sizes. A load then runs from loadPixmap through loadImage to
 * loadBytes, which finds the entry, reopens the file at path_ and unpacks into a fresh buffer.
 * readDirectory has to run first, since it fills the entries_ and path_ that the loads share.
 * Faults come back as false, null or an empty result.
 */
#include "widgets/ImagePack.h"

#include "platform/LogCategories.h"
#include "widgets/ImagePackKey.h"

#include <QFile>
#include <QPainter>

#include <cstring>

namespace {

uint32_t readU32(const uint8_t* p)
{
    // Lowest byte first, whatever the machine's own order: 10 02 00 00 gives 0x210, or 528.
    // Casting before shifting keeps a high top byte from overflowing a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

// Sequential reader over a byte range that never reads past its end.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool u32(uint32_t& v)
    {
        if (size_ - at_ < 4)
            return false;
        v = readU32(data_ + at_);
        at_ += 4;
        return true;
    }
    bool bytes(size_t n, const uint8_t*& p)
    {
        // at_ stays at or below size_, so the subtraction cannot wrap, while at_ + n could for a
        // huge n. A refused read leaves the cursor where it was.
        if (size_ - at_ < n)
            return false;
        p = data_ + at_;
        at_ += n;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

ImagePack& ImagePack::shared()
{
    static ImagePack pack;
    return pack;
}

bool ImagePack::readDirectory(const QString& path)
{
    // Loads open whatever path was given last, so call releaseDirectory before reading a different
    // pack.
    path_ = path;
    // Plain read-only open: a missing pack stays missing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPack) << "no pictures: cannot open" << path << ":" << file.errorString();
        return false;
    }
    const qint64 length = file.size();
    if (length < 4 || !file.seek(length - 4)) {
        qCWarning(lcPack) << "no pictures:" << path << "is too short for a pack (" << length << "bytes)";
        return false;
    }
    uint8_t trailer[4];
    if (file.read(reinterpret_cast<char*>(trailer), 4) != 4) {
        qCWarning(lcPack) << "no pictures: cannot read" << path << ":" << file.errorString();
        return false;
    }
    const uint32_t dirOffset = readU32(trailer);
    // The directory lies between its offset and the trailer.
    if (static_cast<qint64>(dirOffset) > length - 4 || !file.seek(dirOffset)) {
        qCWarning(lcPack) << "no pictures: the directory of" << path << "lies outside it, at" << dirOffset;
        return false;
    }
    // An offset of exactly length - 4 gets this far and gives an empty directory, which the count
    // read below rejects.
    const QByteArray dir = file.read(length - 4 - dirOffset);
    if (dir.size() != length - 4 - dirOffset) {
        qCWarning(lcPack) << "no pictures: cannot read the directory of" << path << ":" << file.errorString();
        return false;
    }

    Cursor in(reinterpret_cast<const uint8_t*>(dir.constData()), static_cast<size_t>(dir.size()));
    uint32_t rawCount = 0;
    if (!in.u32(rawCount)) {
        qCWarning(lcPack) << "no pictures: the directory of" << path << "is empty";
        return false;
    }
    const auto count = static_cast<int32_t>(rawCount);
    // No memory is reserved from the count, so one that is too large just stops at the first entry
    // whose bytes run out.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t nameLength = 0;
        const uint8_t* nameBytes = nullptr;
        auto entry = std::make_unique<CFileImage>();
        // The operands run in file order (name length, name, data offset, unpacked size, packed
        // size) and must stay so. The entry joins entries_ only once it is complete.
        if (!in.u32(nameLength) || nameLength > kMaxNameLength || !in.bytes(nameLength, nameBytes)
            || !in.u32(entry->dataOffset) || !in.u32(entry->unpackedSize) || !in.u32(entry->packedSize)) {
            qCWarning(lcPack) << "the directory of" << path << "breaks off at entry" << i << "of" << count;
            return false;
        }
        QByteArray name(reinterpret_cast<const char*>(nameBytes), static_cast<qsizetype>(nameLength));
        for (char& c : name)
            c = static_cast<char>(static_cast<uint8_t>(c) ^ kImagePackNameKey);
        // Searched after decoding, because a stored terminator looks like the key byte until then.
        // Anything behind it is dropped from the name.
        const qsizetype zero = name.indexOf('\0');
        if (zero >= 0)
            name.truncate(zero);
        entry->name = name;
        entries_.push_back(std::move(entry));
    }
    return true;
}

void ImagePack::releaseDirectory()
{
    // Frees the entries, so pointers obtained from findEntry are dangling afterwards.
    entries_.clear();
}

CFileImage* ImagePack::findEntry(const QByteArray& name)
{
    // Compared as text rather than bytes, so that case is also ignored for letters outside ASCII.
    // The scan follows directory order, which makes the first of two equal names win.
    const QString wanted = QString::fromUtf8(name);
    for (const auto& entry : entries_) {
        if (QString::fromUtf8(entry->name).compare(wanted, Qt::CaseInsensitive) == 0)
            return entry.get();
    }
    return nullptr;
}

QByteArray ImagePack::loadBytes(const QByteArray& name)
{
    CFileImage* entry = findEntry(name);
    if (!entry) {
        // Without a directory that was said once, when it was read.
        if (!entries_.empty())
            qCWarning(lcPack) << "no picture" << name << "in" << path_;
        return {};
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPack) << "no picture" << name << ": cannot open" << path_ << ":" << file.errorString();
        return {};
    }
    // The packed bytes must lie inside the file as it is now.
    const qint64 length = file.size();
    // The sum is formed in 64 bits; in 32 bits a large offset plus size could wrap round and pass
    // the test.
    if (entry->dataOffset >= 0x80000000u || static_cast<qint64>(entry->dataOffset) + entry->packedSize > length
        || !file.seek(entry->dataOffset)) {
        qCWarning(lcPack) << "no picture" << name << ": its bytes lie outside" << path_;
        return {};
    }
    const QByteArray packed = file.read(entry->packedSize);
    file.close();
    if (packed.size() != static_cast<qsizetype>(entry->packedSize)) {
        qCWarning(lcPack) << "no picture" << name << ": cannot read it from" << path_ << ":" << file.errorString();
        return {};
    }
    // The output can never exceed what the packed bytes can produce, so a
    // huge stated size costs no more memory than the file justifies.
    const uint64_t room = std::min<uint64_t>(entry->unpackedSize, maxUnpackedSize(entry->packedSize));
    // Left uninitialised because only the bytes unpack has written survive the truncate below.
    // With 10 packed bytes and a stated size of 1000000, room is 645.
    QByteArray out(static_cast<qsizetype>(room), Qt::Uninitialized);
    uint32_t produced = static_cast<uint32_t>(room);
    if (!unpack(reinterpret_cast<const uint8_t*>(packed.constData()), static_cast<size_t>(packed.size()),
                reinterpret_cast<uint8_t*>(out.data()), produced)) {
        qCWarning(lcPack) << "no picture" << name << ": its packed bytes in" << path_ << "are damaged";
        return {};
    }
    // The entry now holds the real size, which also becomes the limit for its next load.
    entry->unpackedSize = produced;
    out.truncate(produced);
    return out;
}

QImage ImagePack::loadImage(const QByteArray& name)
{
    const QByteArray bytes = loadBytes(name);
    if (bytes.isEmpty())
        return {};
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        qCWarning(lcPack) << "no picture" << name << ": its" << bytes.size() << "bytes in" << path_
                          << "are not an image Qt can read";
    return image;
}

QPixmap ImagePack::loadPixmap(const QByteArray& name)
{
    const QImage image = loadImage(name);
    if (image.isNull())
        return {};
    // Flattened onto an opaque surface, like a screen-depth bitmap.
    QImage opaque(image.size(), QImage::Format_RGB32);
    // A new QImage has undefined contents, so the fill must come first; transparent parts of the
    // picture end up black.
    opaque.fill(Qt::black);
    {
        // The inner scope ends the painter before the image it draws on is converted.
        QPainter p(&opaque);
        p.drawImage(0, 0, image);
    }
    return QPixmap::fromImage(opaque);
}

// A literal run yields fewer bytes than it takes, so repeat runs set the bound: 5 packed bytes
// give at most 2 * 129 + 1 = 259.
uint64_t ImagePack::maxUnpackedSize(uint64_t packedSize)
{
    // A repeat run turns 2 bytes into 129.
    return (packedSize / 2) * 129 + (packedSize % 2);
}

// Each run starts with a control byte. For example 02 41 42 43 81 20 copies three bytes, then
// writes 20 three times, producing 6. Empty input succeeds with 0 bytes.
bool ImagePack::unpack(const uint8_t* packed, size_t packedSize, uint8_t* out, uint32_t& unpackedSize)
{
    const uint32_t capacity = unpackedSize;
    uint32_t produced = 0;
    size_t at = 0;
    while (at < packedSize) {
        const uint8_t c = packed[at++];
        if (c < 0x80) {
            const size_t n = static_cast<size_t>(c) + 1;
            if (packedSize - at < n || capacity - produced < n)
                return false;
            std::memcpy(out + produced, packed + at, n);
            at += n;
            produced += static_cast<uint32_t>(n);
        } else {
            // 0x80 means 2 copies and 0xFF means 129; the value to repeat is the next byte, which
            // must exist.
            const size_t n = static_cast<size_t>(c - 0x80) + 2;
            if (at >= packedSize || capacity - produced < n)
                return false;
            std::memset(out + produced, packed[at++], n);
            produced += static_cast<uint32_t>(n);
        }
    }
    // Set only on success; after a failure the caller's size is unchanged, though out may be
    // partly written.
    unpackedSize = produced;
    return true;
}
