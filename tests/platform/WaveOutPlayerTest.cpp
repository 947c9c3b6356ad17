#include "platform/WaveOutPlayer.h"

#include "DiskAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using diskaudio::Capture;
using diskaudio::pattern;
using diskaudio::split;

TEST(WaveOutPlayer, PacksRunsIntoBlocksAndDrainPlaysTheTail)
{
    // Runs of odd sizes straddle the block boundaries; the tail is a partial block.
    const std::vector<size_t> runs = {1, 16383, 5000, 0, 40000, 777};
    std::vector<uint8_t> expected;
    {
        Capture capture;
        WaveOutPlayer player;
        ASSERT_TRUE(player.open(makePcmFormat(2, 44100, 16)));
        unsigned seed = 0;
        for (size_t n : runs) {
            const auto run = pattern(n, 0, seed++);
            player.write(run.data(), run.size());
            expected.insert(expected.end(), run.begin(), run.end());
        }
        EXPECT_TRUE(player.drain());
        player.close();

        const auto played = split(capture.bytes(), 0);
        EXPECT_EQ(played.payload.size(), expected.size());
        EXPECT_TRUE(played.payload == expected);
        diskaudio::expectGapsOnBlockBoundaries(played);
    }
}

TEST(WaveOutPlayer, PartialBlockWaitsForDrain)
{
    Capture capture;
    WaveOutPlayer player;
    ASSERT_TRUE(player.open(makePcmFormat(2, 44100, 16)));
    const auto run = pattern(1000, 0, 6);
    player.write(run.data(), run.size());
    // Let the running device produce several buffers after the write: had the
    // partial block been queued, its bytes would be in the file by now.
    const size_t grownFrom = capture.size();
    const size_t enough = grownFrom + 8 * WaveOutPlayer::kBlockBytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (capture.size() < enough && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(capture.size(), enough) << "device did not run";
    EXPECT_TRUE(split(capture.bytes(), 0).payload.empty());

    EXPECT_TRUE(player.drain());
    player.close();
    EXPECT_TRUE(split(capture.bytes(), 0).payload == run);
}

TEST(WaveOutPlayer, ResetDropsUnplayedSound)
{
    Capture capture;
    WaveOutPlayer player;
    ASSERT_TRUE(player.open(makePcmFormat(1, 22050, 8)));
    // Two full blocks (queued, may be partly played) and a partial one (never queued).
    const auto queued = pattern(2 * WaveOutPlayer::kBlockBytes, 0x80, 1);
    const auto partial = pattern(1000, 0x80, 2);
    player.write(queued.data(), queued.size());
    player.write(partial.data(), partial.size());
    player.reset();
    // The player is usable after a reset, starting with an empty block.
    const auto after = pattern(WaveOutPlayer::kBlockBytes + 300, 0x80, 3);
    player.write(after.data(), after.size());
    EXPECT_TRUE(player.drain());
    player.close();

    const auto played = split(capture.bytes(), 0x80);
    ASSERT_GE(played.payload.size(), after.size());
    const size_t before = played.payload.size() - after.size();
    EXPECT_TRUE(std::equal(after.begin(), after.end(), played.payload.begin() + static_cast<long>(before)));
    const std::vector<uint8_t> head(played.payload.begin(), played.payload.begin() + static_cast<long>(before));
    EXPECT_TRUE(diskaudio::isPrefix(head, queued)) << before << " bytes before the new sound are not the start of the queued blocks";
}

TEST(WaveOutPlayer, SuccessivePlayersEachReachTheDevice)
{
    for (unsigned round = 0; round < 3; ++round) {
        Capture capture;
        WaveOutPlayer player;
        ASSERT_TRUE(player.open(makePcmFormat(2, 48000, 16))) << "round " << round;
        const auto run = pattern(3 * WaveOutPlayer::kBlockBytes + 11, 0, round);
        player.write(run.data(), run.size());
        EXPECT_TRUE(player.drain());
        player.close();
        EXPECT_TRUE(split(capture.bytes(), 0).payload == run) << "round " << round;
    }
}

TEST(WaveOutPlayer, DrainStopsWaitingWhenInterrupted)
{
    // A drain that is interrupted at once still returns, and a reset after it
    // leaves the player reusable.
    Capture capture;
    WaveOutPlayer player;
    ASSERT_TRUE(player.open(makePcmFormat(2, 44100, 16)));
    const auto run = pattern(2 * WaveOutPlayer::kBlockBytes + 5, 0, 4);
    player.write(run.data(), run.size());
    player.drain([] { return true; });
    player.reset();
    const auto next = pattern(100, 0, 5);
    player.write(next.data(), next.size());
    EXPECT_TRUE(player.drain());
    player.close();
    const auto payload = split(capture.bytes(), 0).payload;
    ASSERT_GE(payload.size(), next.size());
    EXPECT_TRUE(std::equal(next.begin(), next.end(), payload.end() - static_cast<long>(next.size())));
}

TEST(WaveOutPlayer, UnusableFormatOrDriverFailsOpenAndNeverBlocks)
{
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        const char* driver;
    };
    const Case cases[] = {
        {"unknown driver", makePcmFormat(2, 44100, 16), "no-such-driver"},
        {"zero rate", makePcmFormat(2, 0, 16), "disk"},
        {"24-bit", makePcmFormat(2, 44100, 24), "disk"},
        {"no channels", makePcmFormat(0, 44100, 16), "disk"},
    };
    for (const Case& c : cases) {
        Capture capture;
        diskaudio::ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
        WaveOutPlayer player;
        EXPECT_FALSE(player.open(c.format)) << c.name;
        EXPECT_FALSE(player.isOpen()) << c.name;
        // Far more than two blocks: would hang if the writer waited for the device.
        const auto run = pattern(10 * WaveOutPlayer::kBlockBytes, 0, 0);
        player.write(run.data(), run.size());
        EXPECT_TRUE(player.drain()) << c.name;
        player.reset();
        player.close();
    }
    // A failed open leaves SDL in a state where the next one works.
    Capture capture;
    WaveOutPlayer player;
    EXPECT_TRUE(player.open(makePcmFormat(1, 8000, 8)));
}
