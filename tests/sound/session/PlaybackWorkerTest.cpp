#include "sound/session/PlaybackWorker.h"

#include "DiskAudio.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <system_error>
#include <vector>

using diskaudio::Capture;
using diskaudio::pattern;
using diskaudio::split;

namespace {

constexpr int kChunk = CMusicStream::kBlockBytes;

uint8_t silenceOf(const WAVEFORMATEX& f)
{
    return f.wBitsPerSample == 8 ? 0x80 : 0x00;
}

// A chunk list of distinctive, never-silent blocks and a job that plays it.
struct Fixture {
    explicit Fixture(int chunkCount, WAVEFORMATEX fmt = makePcmFormat(2, 44100, 16)) : format(fmt)
    {
        testsupport::appendChunks(chunks, pattern(static_cast<size_t>(chunkCount) * kChunk, silenceOf(format), 0), format);
        state.setSampleRate(format.nSamplesPerSec);
        start = 0;
        end = chunkCount - 1;
    }

    // Working samples of chunks [from, to], as they are now.
    std::vector<uint8_t> working(int from, int to) const
    {
        std::vector<uint8_t> out;
        for (int i = from; i <= to; ++i) {
            const CMusicStream& c = chunks.at(i);
            std::lock_guard<std::mutex> g(c.lock());
            out.insert(out.end(), c.workingSamples(), c.workingSamples() + c.workingSize());
        }
        return out;
    }

    void replace(int i, std::vector<uint8_t> samples)
    {
        std::lock_guard<std::mutex> g(chunks.at(i).lock());
        chunks.at(i).replaceWorkingLocked(std::move(samples));
    }

    // Runs the worker; `onReport` sees each reported chunk index.
    void play(const std::function<void(int)>& onReport = {})
    {
        PlaybackJob job;
        job.state = &state;
        job.chunks = &chunks;
        job.format = format;
        job.range = [this] { return ChunkRange{start.load(), end.load()}; };
        job.loop = &loop;
        job.preview = preview;
        if (preview)
            job.amounts = [] { return Stretch{0, 0}; };
        job.reportPosition = [this, onReport](CMusicStream* chunk, std::stop_token) {
            reported.push_back(chunk->chunkIndex());
            // Reported without the screen lock or the chunk lock held, while playing.
            if (state.lock.try_lock()) {
                playingDuringReport = playingDuringReport && state.playing;
                state.lock.unlock();
            } else {
                locksFreeDuringReport = false;
            }
            if (chunk->lock().try_lock())
                chunk->lock().unlock();
            else
                locksFreeDuringReport = false;
            if (onReport)
                onReport(chunk->chunkIndex());
        };
        job.postRedraw = [this] {
            ++redraws;
            std::lock_guard<std::mutex> g(state.lock);
            flagsClearAtRedraw = !state.playing;
        };
        runPlayback(job, stopper.get_token());
    }

    void expectEndedCleanly()
    {
        EXPECT_FALSE(state.isPlaying());
        EXPECT_EQ(redraws, 1);
        EXPECT_TRUE(flagsClearAtRedraw);
        EXPECT_TRUE(locksFreeDuringReport);
        EXPECT_TRUE(playingDuringReport);
    }

    WAVEFORMATEX format;
    ChunkList chunks;
    PlaybackState state;
    std::stop_source stopper;   // the session's stop of playback
    std::atomic<int> start{0};
    std::atomic<int> end{0};
    std::atomic<bool> loop{false};
    bool preview = false;   // through the stretch engine at no change
    std::vector<int> reported;
    int redraws = 0;
    bool flagsClearAtRedraw = false;
    bool locksFreeDuringReport = true;
    bool playingDuringReport = true;
};

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i <= to; ++i)
        out.push_back(i);
    return out;
}

} // namespace

TEST(PlaybackWorker, PlaysTheWorkingSamplesOfTheRangeInOrder)
{
    Capture capture;
    Fixture f(8);
    // An empty chunk, one spanning several blocks and a short one at the end of the range.
    f.replace(2, {});
    f.replace(3, pattern(40000, 0, 7));
    f.replace(5, pattern(1001, 0, 8));
    f.start = 1;
    f.end = 5;
    f.play();

    EXPECT_EQ(f.reported, range(1, 5));  // the empty chunk is reported too
    const auto played = split(capture.bytes(), 0);
    const auto expected = f.working(1, 5);
    EXPECT_EQ(expected.size(), size_t{kChunk + 40000 + kChunk + 1001});
    EXPECT_EQ(played.payload.size(), expected.size());
    EXPECT_TRUE(played.payload == expected);
    diskaudio::expectGapsOnBlockBoundaries(played);
    f.expectEndedCleanly();
}

TEST(PlaybackWorker, PlaysInTheStreamsOwnFormat)
{
    const WAVEFORMATEX formats[] = {
        makePcmFormat(1, 8000, 8),
        makePcmFormat(2, 22050, 8),
        makePcmFormat(1, 44100, 16),
        makePcmFormat(2, 48000, 16),
    };
    for (const WAVEFORMATEX& format : formats) {
        SCOPED_TRACE(std::to_string(format.nChannels) + " ch " + std::to_string(format.wBitsPerSample) + " bit");
        Capture capture;
        Fixture f(3, format);
        // A short last chunk so that the device pads with its own silence.
        f.replace(2, pattern(333 * format.nBlockAlign, silenceOf(format), 9));
        f.play();
        const auto played = split(capture.bytes(), silenceOf(format));
        EXPECT_TRUE(played.payload == f.working(0, 2));
        // Everything else is the format's silence: 128 for 8-bit, 0 for 16-bit.
        EXPECT_GT(played.silentBytes, 0u);
        f.expectEndedCleanly();
    }
}

TEST(PlaybackWorker, SelectionChangedDuringPlaybackIsFollowed)
{
    struct Case {
        const char* name;
        int reportAt;                       // chunk index whose report changes the range
        int newStart, newEnd;               // chunk indices
        std::vector<int> expectReported;
    };
    const Case cases[] = {
        {"end moved back to the next chunk", 2, 0, 3, range(0, 3)},
        {"end moved before the playing chunk", 4, 0, 1, range(0, 4)},
        {"start moved forward", 1, 5, 7, {0, 1, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        Fixture f(8);
        f.play([&](int index) {
            if (index == c.reportAt) {
                f.start = c.newStart;
                f.end = c.newEnd;
            }
        });
        EXPECT_EQ(f.reported, c.expectReported);
        std::vector<uint8_t> expected;
        for (int i : c.expectReported) {
            const auto w = f.working(i, i);
            expected.insert(expected.end(), w.begin(), w.end());
        }
        EXPECT_TRUE(split(capture.bytes(), 0).payload == expected);
        f.expectEndedCleanly();
    }
}

// Play and preview, once and looping: a stop ends after the chunk during
// which it came, and the queued sound is dropped at once.
TEST(PlaybackWorker, StopEndsAfterTheCurrentChunkAndSilences)
{
    struct Case {
        const char* name;
        bool preview, loop;
        int chunks;
        int stopAtReport;
        std::vector<int> expectReported;
    };
    const Case cases[] = {
        {"play once", false, false, 8, 3, {0, 1, 2}},
        {"play looping", false, true, 4, 7, {0, 1, 2, 3, 0, 1, 2}},   // the second pass's third chunk
        {"preview once", true, false, 6, 3, {0, 1, 2}},
        {"preview looping", true, true, 6, 9, {0, 1, 2, 3, 4, 5, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        Fixture f(c.chunks);
        f.preview = c.preview;
        f.loop = c.loop;
        int reports = 0;
        f.play([&](int) {
            if (++reports == c.stopAtReport)
                f.stopper.request_stop();
        });
        EXPECT_EQ(f.reported, c.expectReported);
        f.expectEndedCleanly();
        const auto captured = capture.bytes();
        if (c.preview) {
            // Stretched, so not byte for byte: never more frames than were fed.
            size_t heardFrames = 0;
            for (size_t at = 0; at + 4 <= captured.size(); at += 4)
                heardFrames += (captured[at] | captured[at + 1] | captured[at + 2] | captured[at + 3]) != 0 ? 1 : 0;
            EXPECT_LE(heardFrames, static_cast<size_t>(c.stopAtReport) * (kChunk / 4));
        } else {
            // Only a prefix of the reported chunks is heard; writing the
            // third needed the first block played.
            std::vector<uint8_t> fed;
            for (int i : c.expectReported) {
                const auto w = f.working(i, i);
                fed.insert(fed.end(), w.begin(), w.end());
            }
            const auto payload = split(captured, 0).payload;
            EXPECT_TRUE(diskaudio::isPrefix(payload, fed));
            EXPECT_GE(payload.size(), size_t{kChunk});
        }
    }
}

TEST(PlaybackWorker, EmptyRangePlaysNothingAndStillEnds)
{
    Capture capture;
    Fixture f(4);
    f.start = 3;
    f.end = 1;
    f.play();
    EXPECT_TRUE(f.reported.empty());
    EXPECT_TRUE(split(capture.bytes(), 0).payload.empty());
    f.expectEndedCleanly();
}

// Without a device, play and preview walk the range once, also when
// looping, and end with the flags cleared.
TEST(PlaybackWorker, WithoutADeviceOnePassEndsAndClearsTheFlags)
{
    struct Case {
        const char* name;
        bool preview, loop;
        const char* driver;
        uint32_t sampleRate;
        int chunks;   // more than two blocks: would hang if writes waited
    };
    const Case cases[] = {
        {"play, unknown audio driver", false, false, "no-such-driver", 44100, 6},
        {"play, no playback rate", false, false, "disk", 0, 6},
        {"play looping, unknown audio driver", false, true, "no-such-driver", 44100, 3},
        {"preview, unknown audio driver", true, false, "no-such-driver", 44100, 5},
        {"preview looping, unknown audio driver", true, true, "no-such-driver", 44100, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        diskaudio::ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
        Fixture f(c.chunks);
        f.preview = c.preview;
        f.loop = c.loop;
        f.state.setSampleRate(c.sampleRate);
        f.play();
        EXPECT_EQ(f.reported, range(0, c.chunks - 1));
        f.expectEndedCleanly();
    }
}

TEST(PlaybackWorker, LoopRepeatsTheRangeBackToBackUntilTurnedOff)
{
    Capture capture;
    Fixture f(8);
    // A short last chunk puts every join inside a device block, where a pause
    // or padding at the join would show as silence.
    f.replace(4, pattern(1001 * 4, 0, 3));
    f.start = 2;
    f.end = 4;
    f.loop = true;
    int passes = 0;
    f.play([&](int index) {
        if (index == 2 && ++passes == 4)
            f.loop = false;   // the fourth pass is the last
    });
    std::vector<int> expectReported;
    std::vector<uint8_t> expected;
    for (int k = 0; k < 4; ++k) {
        expectReported.insert(expectReported.end(), {2, 3, 4});
        const auto w = f.working(2, 4);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(f.reported, expectReported);
    const auto played = split(capture.bytes(), 0);
    EXPECT_TRUE(played.payload == expected);
    diskaudio::expectGapsOnBlockBoundaries(played);
    f.expectEndedCleanly();
}

TEST(PlaybackWorker, RangeChangedWhileLoopingIsPlayedFromTheNextPass)
{
    struct Case {
        const char* name;
        int newStart, newEnd;               // chunk indices, set at the first pass's chunk 2
        std::vector<int> expectReported;    // until the third report of the new start
    };
    const Case cases[] = {
        {"end moved back before the playing chunk", 0, 1, {0, 1, 2, 0, 1, 0, 1, 0, 1}},
        {"end moved forward", 0, 4, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
        {"start moved forward", 2, 3, {0, 1, 2, 3, 2, 3, 2, 3}},
        {"start and end moved behind", 5, 6, {0, 1, 2, 5, 6, 5, 6, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        Fixture f(8);
        f.end = 3;
        f.loop = true;
        int passes = 0;
        bool changed = false;
        f.play([&](int index) {
            if (index == 2 && !changed) {
                changed = true;
                f.start = c.newStart;
                f.end = c.newEnd;
            }
            if (index == c.newStart && changed && ++passes == 3)
                f.loop = false;
        });
        EXPECT_EQ(f.reported, c.expectReported);
        std::vector<uint8_t> expected;
        for (int i : c.expectReported) {
            const auto w = f.working(i, i);
            expected.insert(expected.end(), w.begin(), w.end());
        }
        EXPECT_TRUE(split(capture.bytes(), 0).payload == expected);
        f.expectEndedCleanly();
    }
}

TEST(PlaybackWorker, AnExceptionEndsPlaybackLikeAFailure)
{
    // A report that cannot be made (no memory for the message, no lock).
    const std::function<void()> throwers[] = {
        [] { throw std::bad_alloc(); },
        [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
    };
    for (const auto& raise : throwers) {
        Capture capture;
        Fixture f(6);
        f.play([&](int chunk) {
            if (chunk == 3)
                raise();
        });
        EXPECT_EQ(f.reported, range(0, 3));
        f.expectEndedCleanly();
        // Nothing of the chunk whose report failed, nor after it, is played.
        const auto played = split(capture.bytes(), 0);
        const auto before = f.working(0, 2);
        ASSERT_LE(played.payload.size(), before.size());
        EXPECT_TRUE(std::equal(played.payload.begin(), played.payload.end(), before.begin()));
    }
}
