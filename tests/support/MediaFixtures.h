#pragma once
// Sound and video fixtures for the decoding tests. WAVs are written here with
// known bytes; compressed files are made once per test process with the ffmpeg
// tool, which also gives the independent decode the results are compared with.
#include "sound/files/WavHeader.h"
#include "sound/chunks/CMusicStream.h"
#include "sound/session/LoadWorker.h"
#include "platform/WaveFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace media {

namespace fs = std::filesystem;

// A private folder for this test process, removed when it ends.
inline const fs::path& scratchDir()
{
    struct Dir {
        fs::path path;
        Dir()
        {
            std::string tmpl = (fs::temp_directory_path() / "zel-decode-XXXXXX").string();
            if (::mkdtemp(tmpl.data()))
                path = tmpl;
        }
        ~Dir()
        {
            std::error_code ec;
            if (!path.empty())
                fs::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

inline bool haveFfmpeg()
{
    static const bool ok = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return ok;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline bool runFfmpeg(const std::string& args)
{
    return std::system(("ffmpeg -nostdin -v error -y " + args + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the ffmpeg tool decodes from `p`, as raw PCM of `sampleFormat` ("s16le", "u8").
inline std::vector<uint8_t> referenceDecode(const fs::path& p, const char* sampleFormat, int channels)
{
    const std::string cmd = "ffmpeg -nostdin -v error -i " + quoted(p) + " -f " + sampleFormat + " -ac "
        + std::to_string(channels) + " - 2>/dev/null";
    std::vector<uint8_t> pcm;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return pcm;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        pcm.insert(pcm.end(), buf, buf + n);
    ::pclose(pipe);
    return pcm;
}

inline std::vector<uint8_t> wavBytes(const WAVEFORMATEX& f, const std::vector<uint8_t>& pcm)
{
    WavHeader h = WavHeader::pcm(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample);
    h.wFormatTag = f.wFormatTag;
    h.setDataLength(static_cast<uint32_t>(pcm.size()));
    const auto head = h.bytes();
    std::vector<uint8_t> v(head.size() + pcm.size());
    std::memcpy(v.data(), head.data(), head.size());
    if (!pcm.empty())
        std::memcpy(v.data() + head.size(), pcm.data(), pcm.size());
    return v;
}

inline std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Compressed fixtures, made on first use. Empty path when ffmpeg cannot make it.
inline fs::path fixture(const std::string& name)
{
    static std::map<std::string, fs::path> made;
    if (auto it = made.find(name); it != made.end())
        return it->second;
    static const std::map<std::string, std::string> recipes = {
        // 3 s stereo MP3 at 44.1 kHz.
        {"tone.mp3", "-f lavfi -i sine=frequency=440:duration=3:sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k"},
        // 2 s mono MP3 at 22.05 kHz.
        {"mono.mp3", "-f lavfi -i sine=frequency=300:duration=2:sample_rate=22050 -c:a libmp3lame -b:a 64k"},
        // MPEG-4 video with AAC stereo sound at 48 kHz.
        {"clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i sine=frequency=440:duration=2:sample_rate=48000"
                     " -ac 2 -c:v mpeg4 -c:a aac -shortest"},
        // The same video with no sound.
        {"mute.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v mpeg4 -an"},
        // 5.1 with a different tone in every channel, 16-bit PCM at 48 kHz.
        {"surround.wav", "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.3*sin(2*PI*50*t)"
                         "|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*600*t):s=48000:d=1.5:c=5.1' -c:a pcm_s16le"},
    };
    fs::path out;
    if (auto r = recipes.find(name); r != recipes.end() && haveFfmpeg() && !scratchDir().empty()) {
        const fs::path p = scratchDir() / name;
        if (runFfmpeg(r->second + " " + quoted(p)) && fs::exists(p))
            out = p;
    }
    made[name] = out;
    return out;
}

// Records what the load worker hands over, in order.
class RecordingTarget : public LoadTarget {
public:
    std::string calls; // "F" format, "R" rate, "C" chunk
    WAVEFORMATEX format{};
    uint32_t rate = 0;
    std::vector<std::vector<uint8_t>> chunks;
    std::function<void(int count)> afterAppend;

    void setStreamFormat(const WAVEFORMATEX& f) override { calls += 'F'; format = f; }
    void setPlaybackSampleRate(uint32_t r) override { calls += 'R'; rate = r; }
    void appendChunk(const uint8_t* block) override
    {
        calls += 'C';
        chunks.emplace_back(block, block + CMusicStream::kBlockBytes);
        if (afterAppend)
            afterAppend(static_cast<int>(chunks.size()));
    }

    std::vector<uint8_t> joined() const
    {
        std::vector<uint8_t> all;
        for (const auto& c : chunks)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};

} // namespace media
