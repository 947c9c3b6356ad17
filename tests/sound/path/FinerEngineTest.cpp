// The finer stretch engine as a stage of the sound path, beside SoundTouch:
// lengths and pitches over the steps, the voice's envelope with and without
// keeping formants, the study pass, and the command line's converter.
#include "sound/convert/FileConverter.h"
#include "sound/path/engines/RubberBandStretcher.h"
#include "sound/path/SoundPath.h"
#include "sound/path/Stretcher.h"
#include "DecodedSound.h"
#include "MediaFixtures.h"
#include "SoundMeasures.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;

const char* engineName(StretchEngine e)
{
    switch (e) {
    case StretchEngine::Standard: return "standard";
    case StretchEngine::Finer: return "finer";
    case StretchEngine::FinerFormants: return "finer with formants";
    }
    return "?";
}

class MemorySource final : public SoundSource {
public:
    MemorySource(std::vector<float> frames, FrameFormat format) : frames_(std::move(frames)), format_(format) {}
    FrameFormat format() const override { return format_; }
    int read(std::span<float> out) override
    {
        const size_t values = std::min(out.size() / static_cast<size_t>(format_.channels) * static_cast<size_t>(format_.channels),
                                       frames_.size() - at_);
        std::copy_n(frames_.begin() + static_cast<std::ptrdiff_t>(at_), values, out.begin());
        at_ += values;
        return static_cast<int>(values / static_cast<size_t>(format_.channels));
    }
    bool rewind() override
    {
        ++rewinds;
        at_ = 0;
        return canRewind;
    }
    int rewinds = 0;
    bool canRewind = true;

private:
    std::vector<float> frames_;
    FrameFormat format_;
    size_t at_ = 0;
};

class MemorySink final : public SoundSink {
public:
    void write(std::span<const float> frames) override { out.insert(out.end(), frames.begin(), frames.end()); }
    void finish() override { finished = true; }
    std::vector<float> out;
    bool finished = false;
};

// One offline run of `engine` over interleaved frames.
std::vector<float> stretchWith(StretchEngine engine, const std::vector<float>& in, int channels, const Stretch& amounts)
{
    const FrameFormat format{kRate, channels};
    MemorySource source(in, format);
    MemorySink sink;
    const std::unique_ptr<Stretcher> stage = makeStretcher(engine, StretchMode::Offline, format, amounts);
    SoundPath path(source, {stage.get()}, sink);
    const PathResult result = path.run({});
    EXPECT_TRUE(result.done()) << result.reason;
    EXPECT_EQ(source.rewinds, engine == StretchEngine::Standard ? 0 : 1);
    return sink.out;
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, to - from)));
}

struct ScopedFinerProbe {
    explicit ScopedFinerProbe(std::function<void(FinerStep)> p) { setFinerEngineProbeForTesting(std::move(p)); }
    ~ScopedFinerProbe() { setFinerEngineProbeForTesting({}); }
};

} // namespace

// Every engine over a table of steps: the length of the result and the
// frequency of a sine in its middle. The finer engine gives exactly the
// stretched length; SoundTouch comes near it. Both channels of a stereo
// sound stay one sound (they are stretched apart, and the same input gives
// the same output), so left plus right never cancels.
TEST(FinerEngine, LengthAndPitchOfASineOverEnginesAndSteps)
{
    struct Case {
        int channels;
        double seconds;
        int tempo, pitch;
    };
    const Case cases[] = {
        {2, 1.0, 0, 0},  {2, 1.0, 3, 2},  {1, 1.0, -5, 0}, {1, 1.0, 10, 12},
        {2, 0.5, -9, -5}, {1, 1.0, 0, -7}, {2, 1.0, -2, 3},
    };
    for (StretchEngine engine : {StretchEngine::Standard, StretchEngine::Finer, StretchEngine::FinerFormants}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(engineName(engine)) + ", " + std::to_string(c.channels) + " ch, tempo "
                         + std::to_string(c.tempo) + ", pitch " + std::to_string(c.pitch));
            const Stretch amounts{c.tempo, c.pitch};
            const std::vector<float> mono = measures::sine(kRate, c.seconds, 440);
            const std::vector<float> out = stretchWith(engine, measures::interleave(mono, c.channels), c.channels, amounts);
            const size_t frames = out.size() / static_cast<size_t>(c.channels);
            const int64_t wanted = amounts.stretchedFrames(static_cast<int64_t>(mono.size()));
            if (engine == StretchEngine::Standard)
                EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(wanted), 0.03 * static_cast<double>(wanted));
            else
                EXPECT_EQ(static_cast<int64_t>(frames), wanted);

            const std::vector<float> left = measures::channel(out, c.channels, 0);
            const double hz = 440 * amounts.pitchFactor();
            EXPECT_NEAR(measures::toneFrequency(left, kRate, frames / 4, frames / 2), hz, hz * 0.01);
            if (c.channels == 2) {
                const std::vector<float> right = measures::channel(out, 2, 1);
                std::vector<float> sum(frames);
                for (size_t i = 0; i < frames; ++i)
                    sum[i] = left[i] + right[i];
                EXPECT_NEAR(rms(sum, frames / 4, frames * 3 / 4), 2 * rms(left, frames / 4, frames * 3 / 4), 1e-3);
            }
        }
    }
}

// The library's limits: the largest stretches and pitch changes still give
// the exact length, with sound up to the end (the library drops the last
// part of a large stretch of a deep pitch if left to itself).
TEST(FinerEngine, ExtremeStepsKeepTheExactLengthAndTheEnd)
{
    struct Case {
        double seconds;
        int tempo, pitch;
        double hz;
    };
    const Case cases[] = {
        {12.0, 500, 0, 2000}, {0.5, -9, -60, 2000}, {0.3, 0, 60, 100}, {0.5, -9, 0, 2000}, {0.5, 0, -60, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tempo " + std::to_string(c.tempo) + ", pitch " + std::to_string(c.pitch));
        const Stretch amounts{c.tempo, c.pitch};
        const std::vector<float> in = measures::sine(kRate, c.seconds, c.hz);
        const std::vector<float> out = stretchWith(StretchEngine::Finer, in, 1, amounts);
        ASSERT_EQ(static_cast<int64_t>(out.size()), amounts.stretchedFrames(static_cast<int64_t>(in.size())));
        const double middle = rms(out, out.size() / 3, out.size() * 2 / 3);
        EXPECT_GT(middle, 0.05);
        // The last tenth but its final few milliseconds, where the sound fades.
        EXPECT_GT(rms(out, out.size() * 85 / 100, out.size() * 95 / 100), 0.3 * middle);
    }
}

// A sung vowel raised five semitones: its spectral envelope (where the vowel
// and the singer's timbre are) moves with the pitch, unless the finer
// engine keeps the formants.
TEST(FinerEngine, FormantsStayOnlyWhenKept)
{
    const std::vector<float> vowel = measures::sungVowel(kRate, 3.0);
    struct Case {
        StretchEngine engine;
        double shift;   // cents
    };
    const Case cases[] = {
        {StretchEngine::Standard, 500},
        {StretchEngine::Finer, 500},
        {StretchEngine::FinerFormants, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(engineName(c.engine));
        const std::vector<float> out = stretchWith(c.engine, vowel, 1, Stretch{0, 5});
        EXPECT_NEAR(measures::envelopeShiftCents(vowel, out, kRate), c.shift, 60);
    }
}

// The offline engine reads its source twice; a stop during the first pass
// ends the run before anything reaches the sink, and a source that cannot
// go back fails the run.
TEST(FinerEngine, StudyPassStopsAndNeedsARewindableSource)
{
    const FrameFormat format{kRate, 2};
    const std::vector<float> in = measures::interleave(measures::sine(kRate, 2.0, 440), 2);
    {
        SCOPED_TRACE("stopped while studying");
        MemorySource source(in, format);
        MemorySink sink;
        const auto stage = makeStretcher(StretchEngine::Finer, StretchMode::Offline, format, Stretch{3, 2});
        std::stop_source stop;
        int studies = 0;
        ScopedFinerProbe probe([&](FinerStep s) {
            if (s == FinerStep::Study && ++studies == 3)
                stop.request_stop();
        });
        SoundPath path(source, {stage.get()}, sink);
        EXPECT_EQ(path.run(stop.get_token()).kind, PathResult::Stopped);
        EXPECT_EQ(studies, 3);
        EXPECT_EQ(source.rewinds, 0);
        EXPECT_TRUE(sink.out.empty());
        EXPECT_FALSE(sink.finished);
    }
    {
        SCOPED_TRACE("no rewind");
        MemorySource source(in, format);
        source.canRewind = false;
        MemorySink sink;
        const auto stage = makeStretcher(StretchEngine::FinerFormants, StretchMode::Offline, format, Stretch{});
        SoundPath path(source, {stage.get()}, sink);
        const PathResult r = path.run({});
        EXPECT_EQ(r.kind, PathResult::Failed);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_TRUE(sink.out.empty());
    }
}

// What the library throws, out of memory included, is a failed run with its
// text, at either pass.
TEST(FinerEngine, ThrownFailuresFailThePath)
{
    struct Case {
        const char* name;
        FinerStep step;
        std::function<void()> raise;
        const char* reason;
    };
    const Case cases[] = {
        {"library error while studying", FinerStep::Study, [] { throw std::runtime_error("no study"); }, "no study"},
        {"out of memory while processing", FinerStep::Process, [] { throw std::bad_alloc(); }, "out of memory"},
    };
    const FrameFormat format{kRate, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(measures::sine(kRate, 1.0, 440), format);
        MemorySink sink;
        const auto stage = makeStretcher(StretchEngine::Finer, StretchMode::Offline, format, Stretch{-2, 0});
        int seen = 0;
        ScopedFinerProbe probe([&](FinerStep s) {
            if (s == c.step && ++seen == 2)
                c.raise();
        });
        SoundPath path(source, {stage.get()}, sink);
        const PathResult r = path.run({});
        EXPECT_EQ(r.kind, PathResult::Failed);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_FALSE(sink.finished);
    }
}

// The pitch the library is given stays within a fifth of a cent of the
// wanted one (far below what an ear tells apart), as a fraction of small terms.
TEST(FinerEngine, LibraryPitchIsAFractionOfSmallTerms)
{
    double worst = 0;
    for (int cents = -6000; cents <= 6000; cents += 7) {
        const double wanted = std::exp2(cents / 1200.0);
        const double given = RubberBandStretcher::libraryPitchScale(wanted);
        worst = std::max(worst, std::abs(1200 * std::log2(given / wanted)));
        // Small terms: some denominator up to 4000 makes it whole.
        bool small = false;
        for (int q = 1; q <= 4000 && !small; ++q) {
            const double p = given * q;
            small = std::abs(p - std::round(p)) < 1e-9 && std::round(p) <= 4000;
        }
        EXPECT_TRUE(small) << cents;
    }
    EXPECT_LT(worst, 0.2);
    EXPECT_EQ(RubberBandStretcher::libraryPitchScale(1.0), 1.0);
    EXPECT_EQ(RubberBandStretcher::libraryPitchScale(2.0), 2.0);
    EXPECT_EQ(RubberBandStretcher::libraryPitchScale(1.0 / 32), 1.0 / 32);
}

// The command line's converter with the finer engine: a decoder source read
// twice, and exactly the stretched length of the decoded sound.
TEST(FinerEngine, ConverterGivesTheStretchedLength)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    const WAVEFORMATEX f = makePcmFormat(2, kRate, 16);
    const QString in = dir.filePath("in.wav");
    media::writeFile(in.toStdString(), media::wavBytes(f, testsupport::sine16(440, 3.0, kRate, 2)));
    for (StretchEngine engine : {StretchEngine::Finer, StretchEngine::FinerFormants}) {
        SCOPED_TRACE(engineName(engine));
        ConvertJob job;
        job.inputPath = QFile::encodeName(in).toStdString();
        job.outputPath = dir.filePath(QStringLiteral("out%1.wav").arg(static_cast<int>(engine)));
        job.type = SaveFormat::Wav;
        job.amounts = Stretch{3, 2};
        job.engine = engine;
        const ConvertResult r = convertFile(job, {});
        ASSERT_TRUE(r.written) << r.reason.toStdString();
        const std::vector<int16_t> left = decoded::decodeFirstChannel(job.outputPath, 2);
        EXPECT_EQ(static_cast<int64_t>(left.size()), job.amounts.stretchedFrames(3 * kRate));
        EXPECT_NEAR(decoded::toneFrequency(left, kRate), 440 * job.amounts.pitchFactor(), 440 * 0.015);
    }
}
