#include "MediaFixtures.h"
#include "TestSupport.h"
#include "platform/MediaDecoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace media;

namespace {

struct Pass {
    std::vector<int> sizes;
    std::vector<uint8_t> pcm;
    MediaDecoder::Fill end = MediaDecoder::Fill::Block;
};

Pass decodeAll(MediaDecoder& d)
{
    Pass p;
    std::vector<uint8_t> block(MediaDecoder::kBlockBytes, 0xEE);
    int filled = -1;
    for (;;) {
        p.end = d.fill(block.data(), filled);
        if (p.end != MediaDecoder::Fill::Block)
            break;
        p.sizes.push_back(filled);
        p.pcm.insert(p.pcm.end(), block.begin(), block.begin() + filled);
    }
    EXPECT_EQ(filled, 0);
    return p;
}

// A mono 16-bit FLAC written bit by bit, so that each frame can state its own
// sample rate. Every frame holds one constant sample value.
class FlacWriter {
public:
    FlacWriter(int trackRate)
    {
        bytes_ = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34}; // the last metadata block: STREAMINFO
        put(16, 16);
        put(65535, 16);
        put(0, 48);                                  // frame sizes unknown
        put(static_cast<uint32_t>(trackRate), 20);
        put(0, 3);                                   // one channel
        put(15, 5);                                  // 16 bits
        put(0, 36);                                  // length unknown
        put(0, 64);
        put(0, 64);                                  // no checksum
    }

    // rate 0: the track's rate from STREAMINFO.
    void frame(int samples, int rate, int16_t value)
    {
        const size_t start = bytes_.size();
        put(0x3FFE, 14);
        put(0, 2);
        put(7, 4);                // the block size follows in 16 bits
        put(rate ? 13 : 0, 4);    // the rate in Hz follows in 16 bits
        put(0, 4);                // mono
        put(4, 3);                // 16 bits
        put(0, 1);
        put(frames_++, 8);        // frame number (below 128: one byte)
        put(static_cast<uint32_t>(samples - 1), 16);
        if (rate)
            put(static_cast<uint32_t>(rate), 16);
        bytes_.push_back(crc8(start));
        put(0, 8);                // constant subframe
        put(static_cast<uint16_t>(value), 16);
        const uint16_t crc = crc16(start);
        put(crc, 16);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    // Whole bytes only: every field group above ends on a byte boundary.
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++accBits_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                accBits_ = 0;
            }
        }
    }
    uint8_t crc8(size_t from) const
    {
        uint8_t c = 0;
        for (size_t i = from; i < bytes_.size(); ++i) {
            c ^= bytes_[i];
            for (int b = 0; b < 8; ++b)
                c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
        }
        return c;
    }
    uint16_t crc16(size_t from) const
    {
        uint16_t c = 0;
        for (size_t i = from; i < bytes_.size(); ++i) {
            c ^= static_cast<uint16_t>(bytes_[i] << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        }
        return c;
    }

    std::vector<uint8_t> bytes_;
    uint8_t acc_ = 0;
    int accBits_ = 0;
    uint32_t frames_ = 0;
};

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void setBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Makes the video track of an MP4 claim `frames` frames of one byte each, all
// in its first chunk, without adding a byte. False if the boxes are not found.
bool claimVideoFrames(std::vector<uint8_t>& mp4, uint32_t frames)
{
    bool done = false;
    auto walk = [&](auto& self, size_t at, size_t end, bool video) -> void {
        // A track is video when its handler says so; the handler precedes the sample tables.
        while (at + 8 <= end) {
            const size_t size = be32(mp4, at);
            if (size < 8 || at + size > end)
                return;
            const std::string type(mp4.begin() + at + 4, mp4.begin() + at + 8);
            if (type == "trak")
                video = false;
            if (type == "hdlr" && size >= 20)
                video = std::string(mp4.begin() + at + 16, mp4.begin() + at + 20) == "vide";
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
                self(self, at + 8, at + size, video);
            if (video && type == "stsz") { // constant sample size, then the count
                setBe32(mp4, at + 12, 1);
                setBe32(mp4, at + 16, frames);
                done = true;
            }
            if (video && (type == "stsc" || type == "stts")) // first entry: samples per chunk / per duration
                setBe32(mp4, at + (type == "stsc" ? 20 : 16), frames);
            at += size;
        }
    };
    walk(walk, 0, mp4.size(), false);
    return done;
}

// The process's peak resident memory in kB since the last reset.
long residentPeakKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool resetResidentPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace

// FFmpeg sizes a track's index by the frame count in the header: a file of a
// few kilobytes whose video claims 20 million frames would hold half a
// gigabyte of index (and take seconds to build it) before the first sound.
TEST(MediaDecoder, AHeaderClaimingMillionsOfFramesCostsNoMoreThanItsSound)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg to make the clip";
    std::vector<uint8_t> bytes = readFile(fixture("clip.mp4"));
    ASSERT_TRUE(claimVideoFrames(bytes, 20'000'000));
    const fs::path claiming = scratchDir() / "claims-millions.mp4";
    writeFile(claiming, bytes);

    MediaDecoder plain;
    ASSERT_TRUE(plain.open(fixture("clip.mp4").string()));
    const Pass expected = decodeAll(plain);

    if (!resetResidentPeak())
        GTEST_SKIP() << "the peak memory of this process cannot be reset";
    const long before = residentPeakKb();
    MediaDecoder d;
    ASSERT_TRUE(d.open(claiming.string()));
    const Pass got = decodeAll(d);
    const long grew = residentPeakKb() - before;

    EXPECT_EQ(got.end, MediaDecoder::Fill::End);
    EXPECT_TRUE(got.pcm == expected.pcm) << "the sound differs from the clip's";
    EXPECT_LT(grew, 200 * 1024) << "opening and decoding held " << grew / 1024 << " MB more";
}

// A track whose rate changes part way is converted to the rate it opened with,
// as long as the step is one real files take; a wider step ends the sound
// there instead of converting into gigabytes.
TEST(MediaDecoder, RateChangesWithinATrackAreConvertedUpToAPlausibleStep)
{
    constexpr int kBefore = 4 * 4096; // samples at the track's own rate
    constexpr int16_t kLevel = 1000;
    const struct {
        const char* name;
        int trackRate;
        int laterRate;
        int laterSamples;
        bool converted;
    } cases[] = {
        {"joined halves, 22050 Hz after 44100 Hz", 44100, 22050, 4096, true},
        {"the widest real step, 8 kHz in 96 kHz", 96000, 8000, 4096, true},
        {"a 1 Hz stretch in a 655350 Hz track", 655350, 1, 16, false},
        {"a 65535 Hz stretch in a 10 Hz track", 10, 65535, 4096, false},
    };
    for (const auto& c : cases) {
        FlacWriter flac(c.trackRate);
        for (int i = 0; i < 4; ++i)
            flac.frame(kBefore / 4, 0, kLevel);
        for (int i = 0; i < 4; ++i)
            flac.frame(c.laterSamples, c.laterRate, kLevel);
        const fs::path file = scratchDir() / "rate-step.flac";
        writeFile(file, flac.bytes());

        MediaDecoder d;
        ASSERT_TRUE(d.open(file.string())) << c.name;
        EXPECT_EQ(d.format().nSamplesPerSec, static_cast<uint32_t>(c.trackRate)) << c.name;
        const Pass p = decodeAll(d);
        const size_t samples = p.pcm.size() / 2;
        if (c.converted) {
            EXPECT_EQ(p.end, MediaDecoder::Fill::End) << c.name;
            const double expected = kBefore + 4.0 * c.laterSamples * c.trackRate / c.laterRate;
            EXPECT_NEAR(static_cast<double>(samples), expected, expected * 0.01) << c.name;
        } else {
            EXPECT_EQ(p.end, MediaDecoder::Fill::Failed) << c.name;
            EXPECT_EQ(samples, static_cast<size_t>(kBefore)) << c.name << ": the sound before the step is kept";
        }
        // Constant sound stays constant through the conversion, away from its edges.
        for (size_t i = 64; i + 64 < samples; i += 97) {
            const int16_t v = static_cast<int16_t>(p.pcm[2 * i] | p.pcm[2 * i + 1] << 8);
            ASSERT_NEAR(v, kLevel, 40) << c.name << " sample " << i;
        }
    }
}

TEST(MediaDecoder, BlocksAreWholeUntilTheEndAndRewindRepeatsTheSound)
{
    std::vector<fs::path> files = {scratchDir() / "rewind.wav"};
    writeFile(files[0], wavBytes(makePcmFormat(2, 44100, 16), testsupport::sine16(440, 0.7, 44100, 2)));
    if (haveFfmpeg()) {
        files.push_back(fixture("tone.mp3"));
        files.push_back(fixture("clip.mp4"));
    }
    for (const fs::path& f : files) {
        MediaDecoder d;
        ASSERT_TRUE(d.open(f.string())) << f;
        const Pass first = decodeAll(d);
        ASSERT_EQ(first.end, MediaDecoder::Fill::End) << f;
        ASSERT_FALSE(first.sizes.empty()) << f;
        for (size_t i = 0; i + 1 < first.sizes.size(); ++i)
            ASSERT_EQ(first.sizes[i], MediaDecoder::kBlockBytes) << f << " block " << i;
        EXPECT_GT(first.sizes.back(), 0) << f;

        // The end stays the end until a rewind.
        std::vector<uint8_t> block(MediaDecoder::kBlockBytes);
        int filled = -1;
        EXPECT_EQ(d.fill(block.data(), filled), MediaDecoder::Fill::End) << f;

        ASSERT_TRUE(d.rewind()) << f;
        const Pass second = decodeAll(d);
        EXPECT_EQ(second.sizes, first.sizes) << f;
        EXPECT_TRUE(second.pcm == first.pcm) << f << ": a rewound pass decodes different sound";
    }
}

TEST(MediaDecoder, NothingComesFromADecoderThatIsNotOpen)
{
    std::vector<uint8_t> block(MediaDecoder::kBlockBytes);
    int filled = -1;
    MediaDecoder never;
    EXPECT_FALSE(never.isOpen());
    EXPECT_EQ(never.fill(block.data(), filled), MediaDecoder::Fill::Failed);
    EXPECT_EQ(filled, 0);
    EXPECT_FALSE(never.rewind());

    // A failed open also forgets what was open before.
    const fs::path good = scratchDir() / "good.wav";
    writeFile(good, wavBytes(makePcmFormat(1, 8000, 8), testsupport::sine8(200, 0.5, 8000, 1)));
    MediaDecoder d;
    ASSERT_TRUE(d.open(good.string()));
    EXPECT_EQ(d.format().wBitsPerSample, 8);
    EXPECT_FALSE(d.open((scratchDir() / "no such file.wav").string()));
    EXPECT_FALSE(d.isOpen());
    EXPECT_EQ(d.format().nSamplesPerSec, 0u);
    EXPECT_EQ(d.fill(block.data(), filled), MediaDecoder::Fill::Failed);
}
