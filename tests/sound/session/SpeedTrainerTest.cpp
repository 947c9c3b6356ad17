// The speed trainer: its plan, and what a session playing it sends to the
// device (SDL's disk driver): passes that get shorter by the set steps.
#include "sound/session/EditSession.h"
#include "sound/session/SpeedTrainer.h"

#include "DiskAudio.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChunkFrames = CMusicStream::kBlockBytes / 4;

std::vector<int> speeds(const SpeedPlan& plan, int passes)
{
    SpeedTrainer t;
    t.start(plan);
    std::vector<int> out;
    for (int i = 0; i < passes; ++i) {
        out.push_back(t.speedPercent());
        t.passEnded();
    }
    return out;
}

// A 440 Hz tone on a constant offset (no sample is zero, so zeros in a
// capture are the device's own silence), loud in the first chunk of every
// `period` chunks and soft elsewhere: each pass of a range that starts there
// begins with a loud stretch.
std::vector<uint8_t> markedTone(int chunks, int period)
{
    const size_t frames = static_cast<size_t>(chunks) * kChunkFrames;
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const bool loud = (i / kChunkFrames) % static_cast<size_t>(period) == 0;
        const double swing = (loud ? 0.3 : 0.03) * std::sin(2.0 * M_PI * 440 * static_cast<double>(i) / kRate);
        const auto v = static_cast<int16_t>(std::lround(32767.0 * (0.4 + swing)));
        for (int c = 0; c < 2; ++c) {
            pcm[i * 4 + static_cast<size_t>(c) * 2] = static_cast<uint8_t>(v & 0xFF);
            pcm[i * 4 + static_cast<size_t>(c) * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Where the loud stretches of the capture's left channel begin (device
// silence left out), in frames: the first frame whose swing around the
// offset passes half the loud swing after a quiet stretch of `quietFrames`.
std::vector<size_t> loudOnsets(const std::vector<uint8_t>& file, size_t quietFrames)
{
    std::vector<int> left;
    for (size_t at = 0; at + 4 <= file.size(); at += 4) {
        const auto l = static_cast<int16_t>(file[at] | (file[at + 1] << 8));
        const auto r = static_cast<int16_t>(file[at + 2] | (file[at + 3] << 8));
        if (l != 0 || r != 0)
            left.push_back(l);
    }
    const int offset = static_cast<int>(0.4 * 32767);
    const int threshold = static_cast<int>(0.15 * 32767);
    std::vector<size_t> onsets;
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i] - offset) < threshold)
            continue;
        if (!any || i - lastLoud > quietFrames)
            onsets.push_back(i);
        any = true;
        lastLoud = i;
    }
    return onsets;
}

struct TrainerSession {
    EditSession session;
    explicit TrainerSession(int chunks, int period = 1000)
    {
        const WAVEFORMATEX f = makePcmFormat(2, kRate, 16);
        session.setFormat(f);
        testsupport::appendChunks(session.chunks(), markedTone(chunks, period), f);
        session.playbackState().setSampleRate(kRate);
        session.setRange({0, chunks - 1});
    }
    bool waitIdle()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (session.isPlaying()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

} // namespace

TEST(SpeedTrainer, SpeedOfEachPass)
{
    struct Case {
        const char* name;
        SpeedPlan plan;
        std::vector<int> speeds;
    };
    const Case cases[] = {
        {"the defaults", {}, {70, 70, 75, 75, 80, 80, 85, 85, 90, 90, 95, 95, 100, 100, 100, 100}},
        {"a step every pass", {50, 25, 1, 100}, {50, 75, 100, 100}},
        {"a step beyond the target stops at it", {90, 20, 1, 100}, {90, 100, 100}},
        {"three passes a step", {60, 30, 3, 120}, {60, 60, 60, 90, 90, 90, 120, 120}},
        {"at the target from the start", {100, 5, 2, 100}, {100, 100, 100}},
        {"above the target: down to it", {120, 10, 1, 100}, {120, 110, 100, 100}},
        {"values beyond the dialog's are held to it", {1, 0, 0, 1000}, {10, 11, 12}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speeds(c.plan, static_cast<int>(c.speeds.size())), c.speeds) << c.name;
    EXPECT_EQ((SpeedPlan{1, 0, 0, 1000}.within()), (SpeedPlan{10, 1, 1, 300}));
}

// A speed in percent becomes a step and a fine percent of the same sign,
// and the pitch is kept.
TEST(SpeedTrainer, SpeedAsStepAndFinePercent)
{
    struct Case {
        int percent, step, fine;
    };
    const Case cases[] = {
        {100, 0, 0}, {75, -2, -5}, {70, -3, 0}, {10, -9, 0}, {19, -8, -1},
        {109, 0, 9}, {250, 15, 0}, {5109, 500, 9},
    };
    for (const Case& c : cases) {
        const Stretch s = Stretch{3, -2, 4, -30}.atSpeed(c.percent);
        EXPECT_EQ(s.tempoStep, c.step) << c.percent;
        EXPECT_EQ(s.speedFine, c.fine) << c.percent;
        EXPECT_EQ(s.speedPercent(), c.percent);
        EXPECT_NEAR(s.tempoFactor(), c.percent / 100.0, 1e-6);
        EXPECT_EQ(s.pitchStep, -2);
        EXPECT_EQ(s.centsFine, -30);
    }
}

// Start 50 %, +25 % every two passes, up to 100 %: passes of twice the
// range's length, then 4/3 of it, then its own length, pass after pass, with
// the pitch left as it is. (Measured on the second pass of each speed: at a
// slow speed the engine gives an onset a little early, the same at both ends
// of such a pass, and a change of speed is a crossfade of 20 ms.)
TEST(SpeedTrainer, PassesGetShorterByTheSetSteps)
{
    diskaudio::Capture capture;
    constexpr int kChunks = 8;
    TrainerSession t(kChunks);
    t.session.train({50, 25, 2, 100});
    EXPECT_TRUE(t.session.looping());
    EXPECT_TRUE(t.session.previewing());
    EXPECT_TRUE(t.session.training());
    EXPECT_EQ(t.session.trainerSpeed(), 50);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (t.session.trainer().passesDone() < 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(t.session.trainerSpeed(), 100);
    // The pass now playing is the last.
    t.session.setLoop(false);
    ASSERT_TRUE(t.waitIdle());
    EXPECT_FALSE(t.session.training());
    EXPECT_EQ(t.session.stretch(), Stretch{}) << "the trainer leaves the steps alone";

    const double range = kChunks * kChunkFrames;
    const std::vector<size_t> onsets = loudOnsets(capture.bytes(), kChunkFrames);
    ASSERT_GE(onsets.size(), 7u);
    const struct {
        size_t pass;
        double length;
    } expected[] = {{2, range * 2}, {4, range * 4 / 3}, {6, range}};
    for (const auto& e : expected)
        EXPECT_NEAR(static_cast<double>(onsets[e.pass] - onsets[e.pass - 1]), e.length, 0.02 * e.length) << "pass " << e.pass;
    // All passes together: as long as their speeds say.
    const double six = 2 * (range * 2 + range * 4 / 3 + range);
    EXPECT_NEAR(static_cast<double>(onsets[6] - onsets[0]), six, 0.015 * six);
}

// The trainer plays with the pitch as it is set; a stop ends it like any
// playback, and a new trainer starts again from its first pass.
TEST(SpeedTrainer, StopEndsItAndTheNextStartsAfresh)
{
    diskaudio::Capture capture;
    TrainerSession t(4);
    t.session.stepPitch(+2);
    t.session.train({60, 10, 1, 100});
    while (t.session.trainer().passesDone() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(t.session.trainerSpeed(), 80);
    // Started again while it plays: from the start speed.
    t.session.train({70, 5, 2, 100});
    EXPECT_EQ(t.session.trainerSpeed(), 70);
    EXPECT_TRUE(t.session.training());
    t.session.stopPlayback();
    ASSERT_TRUE(t.waitIdle());
    EXPECT_FALSE(t.session.training());
    EXPECT_EQ(t.session.pitchStep(), 2);

    // Plain preview afterwards: the steps again, not the trainer's speed.
    t.session.setLoop(false);
    t.session.preview();
    EXPECT_FALSE(t.session.training());
    ASSERT_TRUE(t.waitIdle());
}

// Without a sound device the trainer does what the loop does there: one
// silent pass, then it ends.
TEST(SpeedTrainer, WithoutADeviceOnePassAndItEnds)
{
    diskaudio::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    TrainerSession t(6);
    t.session.train({});
    ASSERT_TRUE(t.waitIdle());
    EXPECT_EQ(t.session.trainer().passesDone(), 0);
    EXPECT_FALSE(t.session.training());
}
