#pragma once
#include <QByteArray>
#include <cstdint>

// One entry of the image pack's directory.
struct CFileImage {
    QByteArray name;            // unscrambled, cut at the first zero byte
    uint32_t dataOffset = 0;    // file offset of the packed bytes
    uint32_t unpackedSize = 0;  // after a successful load: the bytes actually produced
    uint32_t packedSize = 0;
};
