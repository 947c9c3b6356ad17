#pragma once
// Shared by the processing benchmarks: the test sound and the measures.
#include "sound/files/WavHeader.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// A few tones with slow swells and a little noise, closer to music than a
// single sine for the library's overlap search: 16-bit stereo PCM.
inline std::vector<uint8_t> makeMusicLikeSound(uint32_t rate, int seconds)
{
    const size_t frames = size_t(rate) * size_t(seconds);
    std::vector<uint8_t> pcm(frames * 4);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.25 * t);
        noise = noise * 1664525u + 1013904223u;
        const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.05;
        const double l = swell * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 554.37 * t)) + n;
        const double r = swell * (0.3 * std::sin(2 * M_PI * 329.63 * t) + 0.2 * std::sin(2 * M_PI * 880 * t)) - n;
        const auto sl = int16_t(std::lround(l * 32767));
        const auto sr = int16_t(std::lround(r * 32767));
        uint8_t* p = &pcm[i * 4];
        p[0] = uint8_t(sl);
        p[1] = uint8_t(sl >> 8);
        p[2] = uint8_t(sr);
        p[3] = uint8_t(sr >> 8);
    }
    return pcm;
}

// User + system CPU seconds of this process or of its waited-for children.
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A PCM WAV file of the given format and sample bytes.
inline bool writeWav(const std::string& path, const std::vector<uint8_t>& pcm, const WAVEFORMATEX& format)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const auto head = WavHeader::forFormat(format, static_cast<uint32_t>(pcm.size())).bytes();
    const bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size()
                    && std::fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace bench
