// Stretching on several cores: how a sound is cut, and that the joined
// result sounds like one run: the same length, no step at the joins.
#include "sound/parallel/JoinedResult.h"
#include "sound/base/PcmConvert.h"
#include "sound/parallel/SegmentedRun.h"
#include "sound/path/Stretcher.h"
#include "sound/files/WavOutFile.h"
#include "JoinMeasures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SegmentPlan, CutsLongSoundsForEveryCoreAndShortOnesNot)
{
    struct Case {
        const char* name;
        double seconds;
        uint32_t rate;
        double ratio;
        int threads;
        size_t segments;
    };
    const Case cases[] = {
        {"shorter than one segment", 3.0, 44100, 1.0, 4, 1},
        {"just two segments long", 8.0, 44100, 1.0, 4, 2},
        {"long, as many as cores", 600.0, 44100, 1 / 1.3, 2, 2},
        {"long, eight cores", 600.0, 44100, 1 / 1.3, 8, 8},
        {"one core", 600.0, 44100, 1.0, 1, 1},
        {"odd length", 9.0 + 1.0 / 44100, 44100, 1.0, 2, 2},
        {"96 kHz", 60.0, 96000, 0.5, 4, 4},
        {"ten times longer", 60.0, 8000, 10.0, 3, 3},
        {"fifty-one times shorter needs long history", 60.0, 44100, 1 / 51.0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = static_cast<int64_t>(c.seconds * c.rate);
        const SegmentPlan plan = planSegments(frames, c.rate, c.ratio, 4000, c.threads);
        ASSERT_EQ(plan.segments.size(), c.segments);
        int64_t at = 0;
        int64_t outAt = 0;
        for (size_t k = 0; k < plan.segments.size(); ++k) {
            const Segment& s = plan.segments[k];
            // Shares tile the input; output regions tile the timeline.
            EXPECT_EQ(s.first, at);
            EXPECT_EQ(s.outFirst, outAt);
            EXPECT_LE(s.readFirst, s.first);
            EXPECT_GE(s.readEnd, s.end);
            EXPECT_LE(s.outBase, s.outFirst);
            if (k > 0) {
                // Enough history that the engine has settled a quarter second
                // of output before the join's margin.
                EXPECT_GE(static_cast<double>(s.outFirst - s.outBase), plan.margin + 0.25 * c.rate - 1);
            }
            at = s.end;
            outAt = s.outEnd;
        }
        EXPECT_EQ(at, frames);
        EXPECT_EQ(plan.segments.front().readFirst, 0);
        EXPECT_EQ(plan.segments.back().readEnd, frames);
    }
}

struct Sound {
    WAVEFORMATEX format;
    std::vector<short> values;
};

// A sweep from 150 Hz to 3 kHz with a slow tremolo: every join falls on a
// different frequency and level.
Sound sweep(int channels, uint32_t rate, double seconds)
{
    Sound s{makePcmFormat(static_cast<uint16_t>(channels), rate, 16), {}};
    const auto frames = static_cast<size_t>(seconds * rate);
    s.values.resize(frames * static_cast<size_t>(channels));
    double phase = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = 150.0 * std::pow(20.0, t / seconds);
        phase += 2 * M_PI * f / rate;
        const double level = 0.35 + 0.15 * std::sin(2 * M_PI * 0.7 * t);
        for (int c = 0; c < channels; ++c)
            s.values[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<short>(std::lround(32767 * level * std::sin(phase + c * 0.3)));
    }
    return s;
}

void writeWav(const std::string& path, const Sound& s, int bits)
{
    WavOutFile out(path, s.format.nSamplesPerSec, bits, s.format.nChannels);
    out.write(s.values.data(), static_cast<int>(s.values.size()));
    out.close();
}

struct Joined {
    std::vector<float> all;      // the joined result, interleaved
    int channels = 0;
    std::vector<float> left;     // its first channel
    std::vector<int64_t> joins;  // output frames where one segment fades into the next
    SegmentPlan plan;
};

SegmentedOutcome runInSegments(const std::string& in, const std::string& out, const Stretch& amounts, int threads,
                               StretchEngine engine)
{
    const ChainFactory chain = [&](FrameFormat format) {
        std::vector<std::unique_ptr<SoundStage>> stages;
        stages.push_back(makeStretcher(engine, StretchMode::Offline, format, amounts));
        return stages;
    };
    SegmentedOutcome run = runSegments(in, out, chain, threads, {});
    EXPECT_EQ(run.kind, SegmentedOutcome::Done) << run.reason;
    return run;
}

// The result file read back as one sound, joined as `plan` says.
Joined readJoined(const std::string& out, const SegmentPlan& plan, std::vector<SegmentEdges> edges)
{
    Joined j;
    j.plan = plan;
    JoinedResult result(out, plan, std::move(edges));
    const int channels = result.header().nChannels;
    const int bits = result.header().wBitsPerSample;
    std::vector<uint8_t> bytes(result.length());
    EXPECT_EQ(result.readBytes(bytes.data(), bytes.size()), bytes.size());
    j.all.resize(bytes.size() / static_cast<size_t>(bits / 8));
    j.channels = channels;
    pcm::toFloats(bytes.data(), bits, j.all);
    for (size_t i = 0; i < j.all.size(); i += static_cast<size_t>(channels))
        j.left.push_back(j.all[i]);
    for (size_t k = 1; k < plan.segments.size(); ++k)
        j.joins.push_back(plan.segments[k].outFirst);
    return j;
}

Joined runStretched(const std::string& in, const std::string& out, const Stretch& amounts, int threads,
                    StretchEngine engine = StretchEngine::Standard)
{
    SegmentedOutcome run = runInSegments(in, out, amounts, threads, engine);
    return readJoined(out, run.plan, std::move(run.edges));
}

// The largest sample-to-sample step within 20 ms of any join, and elsewhere.
std::pair<float, float> steps(const Joined& j, uint32_t rate)
{
    const auto near = static_cast<int64_t>(0.020 * rate);
    float atJoins = 0, elsewhere = 0;
    for (size_t i = 1; i < j.left.size(); ++i) {
        const float step = std::abs(j.left[i] - j.left[i - 1]);
        const bool close = std::any_of(j.joins.begin(), j.joins.end(),
                                       [&](int64_t at) { return std::abs(static_cast<int64_t>(i) - at) <= near; });
        (close ? atJoins : elsewhere) = std::max(close ? atJoins : elsewhere, step);
    }
    return {atJoins, elsewhere};
}

// The short-time spectrum at the joins, two ways: how much it changes from
// one frame to the next (a sweep's moves steadily, so a join that clicks
// stands out), and how far each frame lies from the same frame of one run
// (a crossfade between segments out of phase dips there, which the change
// from frame to frame hides in the stretch's own spread).
struct SpectrumAtJoins {
    joins::SpectralJoins change, againstOne;
};

SpectrumAtJoins spectrumAtJoins(const Joined& many, const Joined& one, uint32_t rate)
{
    const std::vector<int64_t>& at = many.joins;
    const auto s = joins::shortTimeSpectra(many.all, many.channels, rate);
    const auto o = joins::shortTimeSpectra(one.all, one.channels, rate);
    return {joins::spectralJoins(joins::spectralChanges(s), s, 2, rate, at),
            joins::spectralJoins(joins::spectralDifferences(s, o), s, 1, rate, at)};
}

// Within the spread: no item at the joins beyond the largest elsewhere. Were
// the joins like any other place, their few items (three or four a join)
// would each be a draw from the thousand or so elsewhere and pass about 99
// times in 100; a percentile would fail sound joins one time in ten. An
// unaligned join lands far beyond (SpectrumSeesAnUnalignedJoin). On music
// the attacks widen the spread so much that this says little more than
// that nothing at a join is louder news than a drum.
void expectSpectrumWithinSpread(const SpectrumAtJoins& s)
{
    const auto text = [](const joins::SpectralJoins& j) {
        char line[160];
        std::snprintf(line, sizeof line, "%.2f dB at join %zu; elsewhere median %.2f, 99%% %.2f, largest %.2f",
                      j.atJoins, j.worstJoin, j.median, j.p99, j.largest);
        return std::string(line);
    };
    EXPECT_GT(s.change.itemsAtJoins, 0u);
    EXPECT_LE(s.change.atJoins, s.change.largest) << "change from frame to frame: " << text(s.change);
    EXPECT_LE(s.againstOne.atJoins, s.againstOne.largest) << "against one run: " << text(s.againstOne);
}

// Joins nobody can hear: no step near a join above 1.5 times the largest
// elsewhere, and the spectrum at the joins within its spread.
void expectJoinsUnheard(const Joined& many, const Joined& one, uint32_t rate)
{
    const auto [atJoins, elsewhere] = steps(many, rate);
    EXPECT_LE(atJoins, 1.5f * elsewhere) << "at the joins " << atJoins << ", elsewhere " << elsewhere;
    expectSpectrumWithinSpread(spectrumAtJoins(many, one, rate));
}

enum class Kind { Sweep, Music };

Sound testSound(Kind kind, int channels, uint32_t rate, double seconds)
{
    if (kind == Kind::Sweep)
        return sweep(channels, rate, seconds);
    return {makePcmFormat(static_cast<uint16_t>(channels), rate, 16), joins::music(rate, channels, seconds)};
}

} // namespace

// Against one run over the whole sound: the same length within one block, no
// step at a join larger than 1.5 times the largest elsewhere, and the
// short-time spectrum at the joins within its spread elsewhere.
TEST(SegmentedRun, JoinsCannotBeToldFromTheRest)
{
    struct Case {
        const char* name;
        Kind kind;
        int channels;
        uint32_t rate;
        int bits;
        double seconds;
        Stretch amounts;
        int threads;
    };
    const Case cases[] = {
        {"stereo, faster and higher, two cores", Kind::Sweep, 2, 44100, 16, 20.0, {3, 2}, 2},
        {"stereo, four segments", Kind::Sweep, 2, 44100, 16, 30.0, {3, 2}, 4},
        {"half speed", Kind::Sweep, 2, 44100, 16, 16.0, {-5, 0}, 3},
        {"pitch only", Kind::Sweep, 1, 22050, 16, 16.0, {0, -4}, 2},
        {"8-bit mono", Kind::Sweep, 1, 8000, 8, 20.0, {2, 1}, 2},
        {"96 kHz", Kind::Sweep, 2, 96000, 16, 10.0, {1, 3}, 2},
        {"music, four segments", Kind::Music, 2, 44100, 16, 30.0, {3, 2}, 4},
        {"music, slower and lower", Kind::Music, 2, 44100, 16, 20.0, {-3, -2}, 3},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.filePath("in.wav").toStdString();
        writeWav(in, testSound(c.kind, c.channels, c.rate, c.seconds), c.bits);
        const Joined one = runStretched(in, dir.filePath("one.wav").toStdString(), c.amounts, 1);
        const Joined many = runStretched(in, dir.filePath("many.wav").toStdString(), c.amounts, c.threads);
        ASSERT_EQ(one.joins.size(), 0u);
        ASSERT_EQ(many.joins.size(), static_cast<size_t>(c.threads - 1));
        const double block = 16384.0 / c.channels;
        EXPECT_NEAR(static_cast<double>(many.left.size()), static_cast<double>(one.left.size()), block);
        expectJoinsUnheard(many, one, c.rate);
    }
}

// The finer engine in segments: it keeps time, so its segments are moved
// only as far as a low note's period and the joined sound is the stretched
// length within 10 ms; the joins cannot be told from the rest, by their
// steps or their spectrum.
TEST(SegmentedRun, FinerEngineSegmentsKeepTheLength)
{
    struct Case {
        const char* name;
        Kind kind;
        int channels;
        uint32_t rate;
        Stretch amounts;
        StretchEngine engine;
    };
    const Case cases[] = {
        {"stereo, faster and higher", Kind::Sweep, 2, 44100, {3, 2}, StretchEngine::Finer},
        {"mono, half speed, formants kept", Kind::Sweep, 1, 22050, {-5, 3}, StretchEngine::FinerFormants},
        {"music, faster and higher", Kind::Music, 2, 44100, {3, 2}, StretchEngine::Finer},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.filePath("in.wav").toStdString();
        const double seconds = 12.0;
        writeWav(in, testSound(c.kind, c.channels, c.rate, seconds), 16);
        const Joined many = runStretched(in, dir.filePath("many.wav").toStdString(), c.amounts, 2, c.engine);
        ASSERT_EQ(many.joins.size(), 1u);
        EXPECT_LE(many.plan.search, static_cast<int64_t>(0.010 * c.rate));
        const auto stretched = c.amounts.stretchedFrames(static_cast<int64_t>(seconds * c.rate));
        EXPECT_NEAR(static_cast<double>(many.left.size()), static_cast<double>(stretched), 0.010 * c.rate);
        const Joined one = runStretched(in, dir.filePath("one.wav").toStdString(), c.amounts, 1, c.engine);
        expectJoinsUnheard(many, one, c.rate);
    }
}

// The spectrum's measures see joins whose segments were not lined up (the
// same run read back without the search): a sweep on either engine. (A
// segment that happens to lie a whole number of periods off joins well
// unaligned too, hence several joins or a case known to be out of phase.)
TEST(SegmentedRun, SpectrumSeesAnUnalignedJoin)
{
    struct Case {
        const char* name;
        StretchEngine engine;
        double seconds;
        int threads;
    };
    const Case cases[] = {
        {"standard engine", StretchEngine::Standard, 30.0, 4},
        {"finer engine", StretchEngine::Finer, 12.0, 2},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t rate = 44100;
        const std::string in = dir.filePath("in.wav").toStdString();
        const std::string out = dir.filePath("many.wav").toStdString();
        writeWav(in, sweep(2, rate, c.seconds), 16);
        const Joined one = runStretched(in, dir.filePath("one.wav").toStdString(), {3, 2}, 1, c.engine);
        const SegmentedOutcome run = runInSegments(in, out, {3, 2}, c.threads, c.engine);
        ASSERT_EQ(run.plan.segments.size(), static_cast<size_t>(c.threads));
        const Joined aligned = readJoined(out, run.plan, run.edges);
        SegmentPlan unalignedPlan = run.plan;
        unalignedPlan.search = 0;
        const Joined unaligned = readJoined(out, unalignedPlan, run.edges);
        ASSERT_NE(aligned.all, unaligned.all) << "the search moved nothing: nothing to tell apart";
        expectSpectrumWithinSpread(spectrumAtJoins(aligned, one, rate));
        const SpectrumAtJoins s = spectrumAtJoins(unaligned, one, rate);
        EXPECT_TRUE(s.change.atJoins > s.change.largest || s.againstOne.atJoins > s.againstOne.largest)
            << "change " << s.change.atJoins << " (elsewhere up to " << s.change.largest << "), against one run "
            << s.againstOne.atJoins << " (elsewhere up to " << s.againstOne.largest << ")";
    }
}

// A stop asked for by one segment stops every other after at most the block
// each is in; a failure in one segment fails the run.
TEST(SegmentedRun, AStopOrAFailureEndsEverySegment)
{
    QTemporaryDir dir;
    const std::string in = dir.filePath("in.wav").toStdString();
    writeWav(in, sweep(2, 44100, 40.0), 16);
    const ChainFactory chain = [](FrameFormat format) {
        std::vector<std::unique_ptr<SoundStage>> stages;
        stages.push_back(makeStretcher(StretchEngine::Standard, StretchMode::Offline, format, Stretch{-5, 0}));
        return stages;
    };
    constexpr int kThreads = 4;
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failure" : "stop");
        std::stop_source stop;
        std::atomic<int> steps{0}, afterwards{0};
        std::atomic<bool> done{false};
        const SegmentedOutcome run = runSegments(in, dir.filePath("out.wav").toStdString(), chain, kThreads,
                                                 stop.get_token(), [&] {
            if (done.load()) {
                ++afterwards;
                return;
            }
            if (++steps == 30) {
                done = true;
                if (fail)
                    throw std::runtime_error("a segment fails");
                stop.request_stop();
            }
        });
        EXPECT_EQ(run.kind, fail ? SegmentedOutcome::Failed : SegmentedOutcome::Stopped);
        EXPECT_EQ(run.plan.segments.size(), static_cast<size_t>(kThreads));
        if (fail)
            EXPECT_EQ(run.reason, "a segment fails");
        else
            EXPECT_LE(afterwards.load(), kThreads - 1);
    }
}

// A second reader of a joined result, moved to any whole frame, reads exactly
// what the first one reads from there: so the result can be read back in
// parts on several threads. With one segment and with several.
TEST(JoinedResult, ASecondReaderFromAnyFrameReadsTheSame)
{
    QTemporaryDir dir;
    const std::string in = dir.filePath("in.wav").toStdString();
    writeWav(in, sweep(2, 44100, 24.0), 16);
    const ChainFactory chain = [](FrameFormat format) {
        std::vector<std::unique_ptr<SoundStage>> stages;
        stages.push_back(makeStretcher(StretchEngine::Standard, StretchMode::Offline, format, Stretch{3, 2}));
        return stages;
    };
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.filePath("out.wav").toStdString();
        SegmentedOutcome run = runSegments(in, out, chain, threads, {});
        ASSERT_EQ(run.kind, SegmentedOutcome::Done) << run.reason;
        ASSERT_EQ(run.plan.segments.size(), static_cast<size_t>(threads));
        JoinedResult first(out, run.plan, std::move(run.edges));
        std::vector<uint8_t> whole(first.length());
        ASSERT_EQ(first.readBytes(whole.data(), whole.size()), whole.size());

        const size_t align = first.header().nBlockAlign;
        const size_t frames = whole.size() / align;
        // The start, a frame in the first segment, every join and its
        // crossfade's edges, and the last frame.
        std::vector<size_t> starts = {0, frames / 7, frames - 1};
        for (size_t k = 1; k < run.plan.segments.size(); ++k) {
            const auto join = static_cast<size_t>(run.plan.segments[k].outFirst);
            const auto fade = static_cast<size_t>(run.plan.crossfade);
            for (size_t at : {join - fade / 2 - 1, join - fade / 2, join, join + fade / 2, join + fade})
                starts.push_back(at);
        }
        for (size_t start : starts) {
            SCOPED_TRACE(start);
            JoinedResult other(first);
            other.seek(start * align);
            std::vector<uint8_t> rest(whole.size() - start * align);
            ASSERT_EQ(other.readBytes(rest.data(), rest.size()), rest.size());
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<std::ptrdiff_t>(start * align)));
        }
    }
}
