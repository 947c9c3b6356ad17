#include "sound/session/PlaybackWorker.h"

#include "DiskAudio.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using diskaudio::Capture;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChunkFrames = CMusicStream::kBlockBytes / 4;

// A 440 Hz tone on a constant offset, so that no sample of it, stretched or
// not, is zero: zeros in a capture are then the device's own silence.
std::vector<uint8_t> offsetTone(double hz, int chunks)
{
    const size_t frames = static_cast<size_t>(chunks) * kChunkFrames;
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(32767.0 * (0.4 + 0.3 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate))));
        for (int c = 0; c < 2; ++c) {
            pcm[i * 4 + static_cast<size_t>(c) * 2] = static_cast<uint8_t>(v & 0xFF);
            pcm[i * 4 + static_cast<size_t>(c) * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// The left channel of what the worker wrote: the capture without the device's
// silence. The device adds silence only while no block is queued, so every
// silent stretch must fall on a block boundary of the written stream.
struct Heard {
    std::vector<int> left;
    std::vector<size_t> gaps;   // frame offsets in `left` where silence was cut out
};

Heard heard(const std::vector<uint8_t>& file)
{
    Heard h;
    bool inGap = false;
    for (size_t at = 0; at + 4 <= file.size(); at += 4) {
        const auto l = static_cast<int16_t>(file[at] | (file[at + 1] << 8));
        const auto r = static_cast<int16_t>(file[at + 2] | (file[at + 3] << 8));
        if (l == 0 && r == 0) {
            inGap = true;
            continue;
        }
        if (inGap && !h.left.empty())
            h.gaps.push_back(h.left.size());
        inGap = false;
        h.left.push_back(l);
    }
    return h;
}

// Rising crossings of the mean over [from, from + frames), per second.
double frequency(const std::vector<int>& x, size_t from, size_t frames)
{
    frames = std::min(frames, x.size() - std::min(from, x.size()));
    if (frames < 2)
        return 0;
    double mean = 0;
    for (size_t i = from; i < from + frames; ++i)
        mean += x[i];
    mean /= static_cast<double>(frames);
    int crossings = 0;
    for (size_t i = from + 1; i < from + frames; ++i)
        crossings += (x[i - 1] < mean && x[i] >= mean) ? 1 : 0;
    return crossings * static_cast<double>(kRate) / static_cast<double>(frames);
}

struct PreviewFixture {
    explicit PreviewFixture(int chunkCount) : format(makePcmFormat(2, kRate, 16))
    {
        testsupport::appendChunks(chunks, offsetTone(440, chunkCount), format);
        state.setSampleRate(kRate);
        end = chunkCount - 1;
    }

    void play(const std::function<void(int)>& onReport = {})
    {
        PlaybackJob job;
        job.state = &state;
        job.chunks = &chunks;
        job.format = format;
        job.range = [this] { return ChunkRange{start.load(), end.load()}; };
        job.loop = &loop;
        job.preview = true;
        job.amounts = [this] { return Stretch{tempo.load(), pitch.load()}; };
        job.vocalStrength = [this] { return vocals.load(); };
        job.engine = engine;
        job.reportPosition = [&](CMusicStream* chunk, std::stop_token) {
            reported.push_back(chunk->chunkIndex());
            if (onReport)
                onReport(chunk->chunkIndex());
        };
        job.postRedraw = [&] { ++redraws; };
        runPlayback(job, stopper.get_token());
        EXPECT_EQ(redraws, 1);
        EXPECT_FALSE(state.isPlaying());
    }

    // Device silence only between the written blocks. The last few
    // milliseconds are left out: the library's flush fades the tone's offset
    // into its padding there, through zero.
    void expectNoSilenceInside(const Heard& h) const
    {
        const size_t blockFrames = static_cast<size_t>(previewBlockBytes(format)) / 4;
        for (size_t g : h.gaps) {
            if (g + kRate / 10 >= h.left.size())
                continue;
            EXPECT_EQ(g % blockFrames, 0u) << "silence inside the written sound at frame " << g;
        }
    }

    WAVEFORMATEX format;
    ChunkList chunks;
    PlaybackState state;
    std::stop_source stopper;
    std::atomic<int> start{0};
    std::atomic<int> end{0};
    std::atomic<bool> loop{false};
    std::atomic<int> tempo{0};
    std::atomic<int> pitch{0};
    std::atomic<int> vocals{0};
    StretchEngine engine = StretchEngine::Standard;
    std::vector<int> reported;
    int redraws = 0;
};

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i <= to; ++i)
        out.push_back(i);
    return out;
}

} // namespace

TEST(PreviewPlayback, PlaysTheLoadedRangeWithTheSteps)
{
    struct Case {
        const char* name;
        int tempo, pitch;
        double hz;          // heard in the middle
        double lengthRatio; // heard frames per range frame
    };
    const Case cases[] = {
        {"no change", 0, 0, 440, 1.0},
        {"an octave up", 0, 12, 880, 1.0},
        {"twice as fast, an octave up", 10, 12, 880, 0.5},
        {"slower, lower", -3, -5, 440 * std::pow(2.0, -5.0 / 12), 1 / 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        PreviewFixture f(24);
        // Processing replaced the working samples: the preview still starts from the loaded ones.
        {
            std::lock_guard<std::mutex> g(f.chunks.at(5).lock());
            f.chunks.at(5).replaceWorkingLocked({});
        }
        f.start = 2;
        f.end = 21;
        f.tempo = c.tempo;
        f.pitch = c.pitch;
        f.play();
        EXPECT_EQ(f.reported, range(2, 21));
        const Heard h = heard(capture.bytes());
        const double rangeFrames = 20.0 * kChunkFrames;
        EXPECT_NEAR(h.left.size() / rangeFrames, c.lengthRatio, 0.05 * c.lengthRatio);
        EXPECT_NEAR(frequency(h.left, h.left.size() / 4, h.left.size() / 2), c.hz, c.hz * 0.02);
        f.expectNoSilenceInside(h);
    }
}

TEST(PreviewPlayback, StepChangeIsHeardSoonAfterWithoutSilenceOrClick)
{
    Capture capture;
    PreviewFixture f(40);
    constexpr int kChangeAt = 12;
    f.play([&](int index) {
        if (index == kChangeAt)
            f.pitch = 12;
    });
    EXPECT_EQ(f.reported, range(0, 39));
    const Heard h = heard(capture.bytes());
    ASSERT_NEAR(static_cast<double>(h.left.size()), 40.0 * kChunkFrames, 0.02 * 40 * kChunkFrames);
    f.expectNoSilenceInside(h);

    // Tempo unchanged: source and heard frames line up. Before the change the
    // tone is as loaded; at most 0.3 s of sound after it, it is an octave up.
    const size_t change = static_cast<size_t>(kChangeAt) * kChunkFrames;
    const size_t window = kRate / 20;
    EXPECT_NEAR(frequency(h.left, change - 7 * window, 2 * window), 440, 10);
    EXPECT_NEAR(frequency(h.left, change + kRate * 3 / 10, 2 * window), 880, 15);

    // The change itself: no frame-to-frame jump beyond what the louder of the
    // two tones makes (a click would be a jump of the whole amplitude).
    const double steepest = 2 * M_PI * 880 * 0.3 * 32767 / kRate;
    int jump = 0;
    for (size_t i = change - kRate / 2; i < change + kRate / 2; ++i)
        jump = std::max(jump, std::abs(h.left[i + 1] - h.left[i]));
    EXPECT_LT(jump, 1.5 * steepest);
}

namespace {

// Amplitude of the tone around its mean over [from, from + frames).
double amplitude(const std::vector<int>& x, size_t from, size_t frames)
{
    double mean = 0, power = 0;
    for (size_t i = from; i < from + frames; ++i)
        mean += x[i];
    mean /= static_cast<double>(frames);
    for (size_t i = from; i < from + frames; ++i)
        power += (x[i] - mean) * (x[i] - mean);
    return std::sqrt(2 * power / static_cast<double>(frames)) / 32767;
}

} // namespace

// V during a preview: the tone in the middle goes within 0.3 s, fading
// without a click; its offset (below the band) stays.
TEST(PreviewPlayback, VocalReductionIsHeardSoonAfterItIsTurnedOn)
{
    Capture capture;
    PreviewFixture f(40);
    constexpr int kChangeAt = 12;
    f.play([&](int index) {
        if (index == kChangeAt)
            f.vocals = 100;
    });
    const Heard h = heard(capture.bytes());
    ASSERT_NEAR(static_cast<double>(h.left.size()), 40.0 * kChunkFrames, 0.02 * 40 * kChunkFrames);
    f.expectNoSilenceInside(h);
    const size_t change = static_cast<size_t>(kChangeAt) * kChunkFrames;
    const size_t window = kRate / 20;
    EXPECT_NEAR(amplitude(h.left, change - 7 * window, 2 * window), 0.3, 0.01);
    EXPECT_LT(amplitude(h.left, change + kRate * 3 / 10, 2 * window), 0.03);
    const double steepest = 2 * M_PI * 440 * 0.3 * 32767 / kRate;
    int jump = 0;
    for (size_t i = change - kRate / 2; i < change + kRate / 2; ++i)
        jump = std::max(jump, std::abs(h.left[i + 1] - h.left[i]));
    EXPECT_LT(jump, 1.1 * steepest);
}

TEST(PreviewPlayback, LoopsWithoutSilenceAndEachPassIsTheSameLength)
{
    Capture capture;
    PreviewFixture f(12);
    f.start = 3;
    f.end = 6;
    f.tempo = 10;
    f.loop = true;
    int passes = 0;
    f.play([&](int index) {
        if (index == 3 && ++passes == 5)
            f.loop = false;
    });
    std::vector<int> expected;
    for (int k = 0; k < 5; ++k)
        for (int i = 3; i <= 6; ++i)
            expected.push_back(i);
    EXPECT_EQ(f.reported, expected);
    const Heard h = heard(capture.bytes());
    f.expectNoSilenceInside(h);
    // Five passes of four chunks, each at twice the speed.
    EXPECT_NEAR(h.left.size() / (5.0 * 4 * kChunkFrames), 0.5, 0.025);
    EXPECT_NEAR(frequency(h.left, h.left.size() / 10, h.left.size() * 8 / 10), 440, 9);
}

// The finer engine takes new steps while it runs, without a wrapper: the
// preview plays the range at the steps, a pitch step is heard within 0.3 s
// of the chunk where it was pressed, and nothing falls silent meanwhile.
TEST(PreviewPlayback, FinerEnginePlaysTheStepsAndFollowsAChange)
{
    for (StretchEngine engine : {StretchEngine::Finer, StretchEngine::FinerFormants}) {
        SCOPED_TRACE(engine == StretchEngine::Finer ? "finer" : "finer with formants");
        Capture capture;
        PreviewFixture f(40);
        f.engine = engine;
        f.tempo = -3;
        constexpr int kChangeAt = 12;
        f.play([&](int index) {
            if (index == kChangeAt)
                f.pitch = 12;
        });
        EXPECT_EQ(f.reported, range(0, 39));
        const Heard h = heard(capture.bytes());
        // Ten sevenths of the range, give or take the device's last block.
        EXPECT_NEAR(static_cast<double>(h.left.size()), 40.0 * kChunkFrames / 0.7, 0.02 * 40 * kChunkFrames);
        f.expectNoSilenceInside(h);

        // The change was fed at source frame `change`, heard at change / 0.7.
        const size_t change = static_cast<size_t>(kChangeAt * kChunkFrames / 0.7);
        const size_t window = kRate / 20;
        EXPECT_NEAR(frequency(h.left, change - 7 * window, 2 * window), 440, 10);
        EXPECT_NEAR(frequency(h.left, change + kRate * 3 / 10, 2 * window), 880, 15);
    }
}
