// Feeds arbitrary bytes to WavInFile as a file and reads everything back in
// each typed form. Only std::runtime_error is an accepted outcome.
#include "sound/files/WavInFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

char scratch[] = "/tmp/fuzz_wavinfile_XXXXXX";

// One scratch file per fuzzing process, rewritten for every input.
const char* scratchPath()
{
    static const bool made = [] {
        const int fd = mkstemp(scratch);
        if (fd < 0)
            return false;
        close(fd);
        std::atexit([] { std::remove(scratch); });
        return true;
    }();
    return made ? scratch : nullptr;
}

template <typename T>
void readAll(const std::string& path, int block)
{
    try {
        WavInFile in(path);
        std::vector<T> buffer(static_cast<size_t>(block));
        // Every successful read moves on, or the end test turns true.
        for (int guard = 0; !in.atEnd() && guard < 1 << 20; ++guard) {
            const int n = in.read(buffer.data(), block);
            if (n < 0 || n > block)
                __builtin_trap();
            if (n == 0 && !in.atEnd())
                __builtin_trap();
        }
        if (in.bytesRead() > in.dataLength())
            __builtin_trap();
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = scratchPath();
    std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    readAll<char>(path, 7);
    readAll<short>(path, 16384);
    readAll<float>(path, 16384);
    readAll<float>(path, 3);
    return 0;
}
