// Opens arbitrary bytes as a media file and decodes them through MediaDecoder:
// nothing may crash, hang or leak, whatever the file claims to be.
#include "platform/MediaDecoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The input lives in an anonymous in-memory file that the decoder opens by path.
int memoryFile()
{
    static const int fd = [] {
        const int f = memfd_create("zel-fuzz-input", 0);
        if (f < 0)
            std::abort();
        return f;
    }();
    return fd;
}

// Enough blocks to reach past the first frames of any format, few enough to
// keep every run quick.
constexpr int kMaxBlocks = 128;

int decodeSome(MediaDecoder& d, std::vector<uint8_t>& block, int maxBlocks)
{
    int blocks = 0;
    int filled = 0;
    while (blocks < maxBlocks && d.fill(block.data(), filled) == MediaDecoder::Fill::Block) {
        if (filled <= 0 || filled > MediaDecoder::kBlockBytes || filled % d.format().nBlockAlign != 0)
            std::abort();
        ++blocks;
    }
    return blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    MediaDecoder d;
    if (!d.open(path))
        return 0;
    const WAVEFORMATEX& f = d.format();
    if ((f.nChannels != 1 && f.nChannels != 2) || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign)
        std::abort();

    std::vector<uint8_t> block(MediaDecoder::kBlockBytes);
    decodeSome(d, block, 4);
    if (d.rewind())
        decodeSome(d, block, kMaxBlocks);
    return 0;
}
