#pragma once
// Audio output captured through SDL's disk driver, for byte-exact checks of
// what reached the device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace diskaudio {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Routes the next device opened to a fresh temporary file. The device runs far
// faster than real time but not unpaced: with no delay at all it writes
// silence at disk speed whenever it waits for data (gigabytes within seconds).
class Capture {
public:
    Capture()
        : path_(makeTempPath()), driver_("SDL_AUDIODRIVER", "disk"), file_("SDL_DISKAUDIOFILE", path_),
          delay_("SDL_DISKAUDIODELAY", "1")
    {
    }
    ~Capture() { std::remove(path_.c_str()); }

    std::vector<uint8_t> bytes() const
    {
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> out(in ? static_cast<size_t>(in.tellg()) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        out.resize(static_cast<size_t>(in.gcount()));
        return out;
    }
    size_t size() const
    {
        std::error_code ec;
        const auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : static_cast<size_t>(n);
    }

private:
    static std::string makeTempPath()
    {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zel_audio_XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0)
            close(fd);
        return pattern;
    }

    std::string path_;
    ScopedEnv driver_;
    ScopedEnv file_;
    ScopedEnv delay_;
};

// Payload whose bytes never equal the silence value, so that what was played
// can be told from the silence the device adds while it waits.
inline std::vector<uint8_t> pattern(size_t size, uint8_t silence, unsigned seed)
{
    std::vector<uint8_t> out(size);
    for (size_t k = 0; k < size; ++k) {
        auto v = static_cast<uint8_t>(1 + (k * 37 + (k / 16384) * 101 + seed * 59 + 11) % 255);
        if (v == silence)
            ++v;
        out[k] = v;
    }
    return out;
}

// What a capture holds, split into played bytes and the silence around them.
struct Played {
    std::vector<uint8_t> payload;     // every non-silent byte, in order
    std::vector<size_t> gaps;         // payload offsets where silence interrupted it
    size_t silentBytes = 0;
};

inline Played split(const std::vector<uint8_t>& file, uint8_t silence)
{
    Played p;
    bool inGap = false;
    for (uint8_t b : file) {
        if (b == silence) {
            ++p.silentBytes;
            inGap = true;
            continue;
        }
        if (inGap && !p.payload.empty())
            p.gaps.push_back(p.payload.size());
        inGap = false;
        p.payload.push_back(b);
    }
    return p;
}

inline std::vector<uint8_t> concat(std::initializer_list<const std::vector<uint8_t>*> parts)
{
    std::vector<uint8_t> out;
    for (const auto* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

// The device only ever received whole blocks (plus a final partial one on a
// drain), so an underrun can only fall between blocks.
inline void expectGapsOnBlockBoundaries(const Played& p, size_t blockBytes = 16384)
{
    for (size_t g : p.gaps)
        EXPECT_EQ(g % blockBytes, 0u) << "silence inside a block at payload offset " << g;
}

inline bool isPrefix(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& whole)
{
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

} // namespace diskaudio
