/*
 * Checks that rangeBytes() turns a span of chunks into byte offsets and a playing length, and that
 * timeText() turns a byte count into minutes, seconds and tenths by the format's byte rate.
 */
#include "sound/chunks/TimeText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(TimeText, MinutesSecondsAndTenthsOfEachFormat)
{
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        uint64_t bytes;
        const char* text;
    };
    const WAVEFORMATEX mono8k = makePcmFormat(1, 8000, 8);        // 8000 bytes a second
    const WAVEFORMATEX cd = makePcmFormat(2, 44100, 16);          // 176400
    const WAVEFORMATEX hi = makePcmFormat(2, 96000, 16);          // 384000
    // The part below a tenth is dropped: 32768 / 176400 is 0.186 s, shown as 0:00.1. Minutes run
    // on past 59 with no hours field, and a zeroed format, which has no byte rate to divide by,
    // must still give zero time.
    const Case cases[] = {
        {"start", cd, 0, "0:00.0"},
        {"8 kHz: one chunk", mono8k, 16384, "0:02.0"},
        {"8 kHz: a tenth less one byte", mono8k, 799, "0:00.0"},
        {"8 kHz: a tenth", mono8k, 800, "0:00.1"},
        {"8 kHz: 59.95 s cut, not rounded to a minute", mono8k, 479600, "0:59.9"},
        {"8 kHz: a minute", mono8k, 480000, "1:00.0"},
        {"44.1 kHz: one chunk", cd, 16384, "0:00.0"},
        {"44.1 kHz: two chunks", cd, 2 * 16384, "0:00.1"},
        {"44.1 kHz: 1:23.4", cd, 176400ull * 834 / 10, "1:23.4"},
        {"44.1 kHz: more than an hour", cd, 176400ull * 3725, "62:05.0"},
        {"96 kHz: one second", hi, 384000, "0:01.0"},
        {"96 kHz: just under ten seconds", hi, 384000ull * 10 - 4, "0:09.9"},
        {"96 kHz: a 16-bit mono minute reads as half", makePcmFormat(1, 96000, 16), 384000ull * 60, "2:00.0"},
        {"no format", WAVEFORMATEX{}, 1000, "0:00.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeText(c.bytes, c.format), QString::fromLatin1(c.text)) << c.name;
}

TEST(TimeText, RangeLiesWhereLoadedAndLastsAsItNowPlays)
{
    const WAVEFORMATEX f = makePcmFormat(1, 8000, 8);
    ChunkList chunks;
    testsupport::appendChunks(chunks, std::vector<uint8_t>(6 * 16384, 0x90), f);
    // Both ends of the range are included, so {1, 3} is three chunks, and the end offset lies just
    // past chunk 3.
    RangeBytes r = rangeBytes(chunks, {1, 3});
    EXPECT_EQ(r.start, 16384u);
    EXPECT_EQ(r.end, 4u * 16384);
    EXPECT_EQ(r.playing, 3u * 16384);
    // Processed at twice the speed: the range keeps its place, plays half as long.
    for (int i = 1; i <= 3; ++i) {
        std::lock_guard<std::mutex> g(chunks.at(i).lock());
        chunks.at(i).replaceWorkingLocked(std::vector<uint8_t>(8192, 0x90));
    }
    r = rangeBytes(chunks, {1, 3});
    EXPECT_EQ(r.start, 16384u);
    EXPECT_EQ(r.end, 4u * 16384);
    // The playing length sums working sizes, while start and end still count 16384 loaded bytes a
    // chunk.
    EXPECT_EQ(r.playing, 3u * 8192);
    // A range whose last index comes before its first has nothing to play.
    EXPECT_EQ(rangeBytes(chunks, {3, 1}).playing, 0u);
}
