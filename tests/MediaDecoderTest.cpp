/*
 * Drives the decoder as a loader does, asking for one block after another until it reports
 * something other than a block. One helper gathers a whole pass, so that two passes over the same
 * open file can be compared in block sizes and bytes. The other half checks a decoder that was
 * never opened or whose last open failed.
 */
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "platform/MediaDecoder.h"

#include <gtest/gtest.h>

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
    // Starts at a value that is not a valid count, so the check for 0 after the loop passes only
    // if the decoder itself sets it.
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

} // namespace

TEST(MediaDecoder, BlocksAreWholeUntilTheEndAndRewindRepeatsTheSound)
{
    std::vector<fs::path> files = {scratchDir() / "rewind.wav"};
    // 0.7 seconds are 123480 bytes, about 7.5 blocks, so the sound does not end on a block
    // boundary.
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
        // Written as i + 1 < size to leave out the last block, which may be shorter.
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
    // The 8-bit mono format makes it visible below whether anything of this file survives the
    // failed open.
    writeFile(good, wavBytes(makePcmFormat(1, 8000, 8), testsupport::sine8(200, 0.5, 8000, 1)));
    MediaDecoder d;
    ASSERT_TRUE(d.open(good.string()));
    EXPECT_EQ(d.format().wBitsPerSample, 8);
    EXPECT_FALSE(d.open((scratchDir() / "no such file.wav").string()));
    EXPECT_FALSE(d.isOpen());
    EXPECT_EQ(d.format().nSamplesPerSec, 0u);
    EXPECT_EQ(d.fill(block.data(), filled), MediaDecoder::Fill::Failed);
}
