/*
 * Builds chunks from constant-valued blocks and checks the thumbnail bars, then swaps working
 * samples and checks their size, the changed flag and restoration. A chunk keeps its loaded
 * samples apart from the working ones, so a replacement can be undone. Replacing and reading
 * working samples happens here under the chunk's own mutex, while restore() is called with that
 * mutex free.
 */
#include "sound/chunks/CMusicStream.h"

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> block16(int16_t value)
{
    std::vector<uint8_t> b(CMusicStream::kBlockBytes);
    for (size_t i = 0; i < b.size(); i += 2) {
        // Low byte first, as 16-bit PCM is laid out: -32768 becomes 00 80.
        b[i] = static_cast<uint8_t>(value & 0xFF);
        b[i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    }
    return b;
}

} // namespace

// A constant block gives each column the same level, so one height fits them all: 16384 of 32768
// gives 50.
TEST(CMusicStream, ThumbnailBarsOfKnownSignals)
{
    const WAVEFORMATEX s16 = makePcmFormat(2, 44100, 16);
    const WAVEFORMATEX u8 = makePcmFormat(1, 8000, 8);
    struct Case { const char* name; std::vector<uint8_t> block; WAVEFORMATEX format; int height; };
    const Case cases[] = {
        {"16-bit silence", block16(0), s16, 0},
        {"16-bit full positive", block16(32767), s16, 100},
        {"16-bit full negative", block16(-32768), s16, 100},
        {"16-bit half", block16(16384), s16, 50},
        {"8-bit silence is 128", std::vector<uint8_t>(16384, 128), u8, 100},
        {"8-bit 255 limited", std::vector<uint8_t>(16384, 255), u8, 100},
        {"8-bit zero", std::vector<uint8_t>(16384, 0), u8, 0},
        {"8-bit 64", std::vector<uint8_t>(16384, 64), u8, 50},
        {"24-bit gets none", block16(32767), makePcmFormat(2, 48000, 24), 0},
    };
    for (const Case& c : cases) {
        CMusicStream chunk(0, c.block.data(), c.format);
        for (int k = 0; k < CMusicStream::kThumbWidth; ++k)
            ASSERT_EQ(chunk.barHeights()[static_cast<size_t>(k)], c.height) << c.name << " column " << k;
    }
}

TEST(CMusicStream, RestoreGivesBackLoadedSamples)
{
    const auto b = block16(1234);
    CMusicStream chunk(3, b.data(), makePcmFormat(2, 44100, 16));
    EXPECT_EQ(chunk.chunkIndex(), 3);
    {
        std::lock_guard<std::mutex> g(chunk.lock());
        // 20000 bytes exceed the 16384 loaded, so restore() must bring back the length as well as
        // the contents.
        chunk.replaceWorkingLocked(std::vector<uint8_t>(20000, 7));
        EXPECT_TRUE(chunk.changed());
        EXPECT_EQ(chunk.workingSize(), 20000);
    }
    chunk.restore();
    std::lock_guard<std::mutex> g(chunk.lock());
    EXPECT_FALSE(chunk.changed());
    EXPECT_EQ(chunk.workingSize(), 16384);
    EXPECT_EQ(0, std::memcmp(chunk.workingSamples(), b.data(), b.size()));
}

TEST(CMusicStream, EmptyReplacementIsAnEmptyWorkingBlock)
{
    const auto b = block16(5);
    CMusicStream chunk(0, b.data(), makePcmFormat(1, 44100, 16));
    std::lock_guard<std::mutex> g(chunk.lock());
    chunk.replaceWorkingLocked({});
    // An empty replacement counts as a change and does not fall back to the loaded bytes.
    EXPECT_EQ(chunk.workingSize(), 0);
    EXPECT_TRUE(chunk.changed());
}
