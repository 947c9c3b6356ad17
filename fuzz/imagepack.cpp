// Feeds arbitrary bytes to the image pack reader as a pack file, loads every
// entry it finds, and runs the unpacker directly over the same bytes.
#include "widgets/ImagePack.h"

#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Memory-backed, so that each run costs no disk write.
    static const QString path = QStringLiteral("/dev/shm/fuzz_imagepack_%1.cab").arg(getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        static const bool cleanUp = std::atexit([] { QFile::remove(path); }) == 0;
        (void)cleanUp;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    ImagePack pack;
    pack.readDirectory(path);
    std::vector<QByteArray> names;
    for (const auto& entry : pack.entries())
        names.push_back(entry->name);
    for (const QByteArray& name : names)
        pack.loadBytes(name);
    pack.releaseDirectory();

    // The first byte picks an output size, the rest is packed data.
    if (size > 0) {
        std::vector<uint8_t> out(static_cast<size_t>(data[0]) * 4);
        uint32_t capacity = static_cast<uint32_t>(out.size());
        ImagePack::unpack(data + 1, size - 1, out.data(), capacity);
    }
    return 0;
}
