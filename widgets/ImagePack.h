#pragma once
#include "widgets/CFileImage.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The pack of user-interface pictures beside the program: a data area of
// run-length packed image files, a directory and a four-byte trailer that
// points to the directory. Only the directory is kept in memory; every load
// re-opens the file and decodes afresh. The file is treated as untrusted:
// every length and offset is checked against the file before it is used.
// Window's thread only.
class ImagePack {
public:
    // The program's pack, read at start-up and released at shutdown.
    static ImagePack& shared();

    // Appends the entries of the pack at path to the directory. True when the
    // whole directory was read; on a fault the entries read completely before
    // it stay. Never creates or changes a file.
    bool readDirectory(const QString& path);
    void releaseDirectory();

    // First entry whose whole name equals name, letter case ignored.
    CFileImage* findEntry(const QByteArray& name);

    // The unpacked bytes of an entry; empty when it is missing or faulty.
    QByteArray loadBytes(const QByteArray& name);
    // A new decoded picture; null when the entry is missing or faulty.
    QImage loadImage(const QByteArray& name);
    // The picture as an opaque pixmap (needs a GUI application); null when
    // missing.
    QPixmap loadPixmap(const QByteArray& name);

    const QString& path() const { return path_; }
    const std::vector<std::unique_ptr<CFileImage>>& entries() const { return entries_; }

    // Run-length unpacking. out has room for unpackedSize bytes; on success
    // unpackedSize becomes the number of bytes produced. Fails when a run
    // reaches past the packed data or the output would exceed unpackedSize.
    static bool unpack(const uint8_t* packed, size_t packedSize, uint8_t* out, uint32_t& unpackedSize);

    // The most bytes packedSize packed bytes can unpack to.
    static uint64_t maxUnpackedSize(uint64_t packedSize);

    static constexpr uint32_t kMaxNameLength = 263;

private:
    QString path_;
    std::vector<std::unique_ptr<CFileImage>> entries_;
};
