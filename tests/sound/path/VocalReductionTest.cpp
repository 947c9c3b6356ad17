// The vocal stage on its own (the mix measures, mono, short sounds, latency,
// block sizes, priming, live strength) and in the paths that use it:
// processing, the save and the command line's converter.
#include "sound/convert/FileConverter.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/session/SaveWorker.h"
#include "sound/path/SoundPath.h"
#include "sound/path/engines/SoundTouchStretcher.h"
#include "sound/path/stages/VocalReducer.h"
#include "sound/files/WavInFile.h"
#include "bench/VocalMix.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using vocalmix::Stereo;
using vocalmix::toPcm16;
constexpr uint32_t kRate = 44100;
constexpr FrameFormat kStereo{kRate, 2};

// A tone in the middle (the same in both channels) and one only in the left.
Stereo middleAndLeft(double middleHz, double leftHz, double seconds, uint32_t rate = kRate)
{
    const size_t frames = size_t(seconds * rate);
    Stereo s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const float middle = float(0.3 * std::sin(2 * std::numbers::pi * middleHz * t));
        s[2 * i] = middle + float(0.3 * std::sin(2 * std::numbers::pi * leftHz * t));
        s[2 * i + 1] = middle;
    }
    return s;
}

// Amplitude of a tone in one channel, from the middle half of the sound.
double amplitudeAt(const Stereo& s, int channel, double hz, uint32_t rate = kRate)
{
    const size_t frames = s.size() / 2;
    std::complex<double> sum;
    size_t n = 0;
    for (size_t i = frames / 4; i < frames * 3 / 4; ++i, ++n)
        sum += double(s[2 * i + size_t(channel)]) * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate);
    return 2 * std::abs(sum) / double(std::max<size_t>(n, 1));
}

Stereo run(VocalReducer& stage, const Stereo& in, size_t block = 4096)
{
    return vocalmix::runStage(stage, in, block);
}

Stereo fromPcm16(const uint8_t* bytes, size_t n)
{
    Stereo s(n / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8))) / 32768.0f;
    return s;
}

Stereo readWav(const QString& path)
{
    WavInFile in(path.toStdString());
    std::vector<uint8_t> bytes(in.dataLength());
    bytes.resize(in.readBytes(bytes.data(), bytes.size()));
    return fromPcm16(bytes.data(), bytes.size());
}

} // namespace

// --- the stage on a song made of parts --------------------------------------------

// What each part of the mix keeps, by strength: the voice in its band goes,
// the side instruments and the bass stay, the sound stays stereo.
TEST(VocalReducer, MixMeasuresByStrength)
{
    static const vocalmix::Mix mix = vocalmix::makeMix(kRate, 4.0);
    struct Case {
        int strength;
        double voiceAtMost, voiceAtLeast;  // dB change of the dry voice in 120 Hz ... 9 kHz
    };
    const Case cases[] = {
        {0, 0.01, -0.01},
        {50, -4.0, -8.0},
        {100, -18.0, -100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        const vocalmix::Measures m = vocalmix::measure(mix, false, c.strength);
        EXPECT_LE(m.voiceBand, c.voiceAtMost);
        EXPECT_GE(m.voiceBand, c.voiceAtLeast);
        for (double side : {m.leftOwn, m.rightOwn, m.bass})
            EXPECT_LE(std::abs(side), 1.5);
        // What leaks to the other side stays well below the instrument.
        EXPECT_LT(m.leftLeak, -12.0);
        EXPECT_LT(m.rightLeak, -12.0);
        // Still stereo: the channels differ by about as much as before, or more.
        EXPECT_GT(m.sideToMidOut, m.sideToMidIn - 1.0);
        EXPECT_LT(m.joinSteps, 1.5);
    }
    // A stereo reverb on the voice does not correlate between the channels:
    // what the stage finds of it is the dry part, the tail mostly stays.
    const vocalmix::Measures wet = vocalmix::measure(mix, true, 100);
    EXPECT_LE(wet.dryVoiceBand, -18.0);
    EXPECT_LT(wet.voiceBand, -6.0);
}

// The recorded shares replayed on the parts add up to the mix's output: the
// measure above sees exactly what the stage did to the mix.
TEST(VocalReducer, PartsThroughTheMixSharesAddUpToTheMix)
{
    const vocalmix::Mix mix = vocalmix::makeMix(kRate, 1.0);
    const vocalmix::Result r = vocalmix::reduce(mix, true, 100);
    double error = 0, level = 0;
    for (size_t i = 0; i < r.mix.size(); ++i) {
        double sum = 0;
        for (const Stereo& p : r.parts)
            sum += p[i];
        error = std::max(error, std::abs(sum - r.mix[i]));
        level = std::max(level, double(std::abs(r.mix[i])));
    }
    EXPECT_LT(error, 1e-4 * level);
}

// --- the stage's edges -----------------------------------------------------------

TEST(VocalReducer, MonoPassesUnchangedWithoutDelay)
{
    VocalReducer stage({kRate, 1}, 100);
    EXPECT_EQ(stage.latency(), 0);
    Stereo mono(5000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = float(0.5 * std::sin(0.05 * double(i)));
    stage.put(std::span<const float>(mono.data(), 3000));
    EXPECT_EQ(stage.available(), 3000);
    stage.put(std::span<const float>(mono.data() + 3000, 2000));
    stage.flush();
    std::vector<float> out(8000);
    ASSERT_EQ(stage.take(out), 5000);
    EXPECT_TRUE(std::equal(mono.begin(), mono.end(), out.begin()));
    EXPECT_EQ(makeVocalStage({true, 100}, {kRate, 1}), nullptr);
    EXPECT_EQ(makeVocalStage({false, 100}, kStereo), nullptr);
    EXPECT_EQ(makeVocalStage({true, 0}, kStereo), nullptr);
    EXPECT_NE(makeVocalStage({true, 100}, kStereo), nullptr);
    EXPECT_THROW(VocalReducer({kRate, 3}, 100), std::runtime_error);
}

// Every length comes out as long as it went in, down to a few frames; at
// strength 0 the sound itself comes out.
TEST(VocalReducer, ShortSoundsKeepTheirLength)
{
    const int hop = VocalReducer::frameSizeFor(kRate) / 2;
    const Stereo sound = middleAndLeft(1000, 500, 0.2);
    for (int frames : {0, 1, 3, 17, hop - 1, hop, hop + 1, 2 * hop + 5}) {
        for (int strength : {0, 100}) {
            SCOPED_TRACE(testing::Message() << frames << " frames at " << strength);
            VocalReducer stage(kStereo, strength);
            const Stereo in(sound.begin(), sound.begin() + 2 * frames);
            const Stereo out = run(stage, in, 2);
            ASSERT_EQ(out.size(), in.size());
            if (strength == 0) {
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_NEAR(out[i], in[i], 1e-6f);
            }
        }
    }
}

// A click comes out at the frame it went in, whatever the rate (and so the
// transform frame) is.
TEST(VocalReducer, AClickComesOutWhereItWentIn)
{
    for (uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const size_t at = 7777;
        Stereo in(2 * 20000, 0.0f);
        in[2 * at] = 0.9f;          // left only: nothing to reduce
        in[2 * (at + 3000)] = 0.5f; // a click in the middle is mostly taken
        in[2 * (at + 3000) + 1] = 0.5f;
        VocalReducer stage({rate, 2}, 100);
        EXPECT_EQ(stage.latency(), VocalReducer::frameSizeFor(rate) / 2);
        const Stereo out = run(stage, in, 1000);
        ASSERT_EQ(out.size(), in.size());
        size_t peak = 0;
        for (size_t i = 0; i < out.size() / 2; ++i)
            if (std::abs(out[2 * i]) > std::abs(out[2 * peak]))
                peak = i;
        EXPECT_EQ(peak, at);
        EXPECT_NEAR(out[2 * at], 0.9f, 0.05f);
        // Silence around the clicks stays silence (no bin divides by nothing).
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out.back(), 0.0f);
    }
}

// How the input is cut into blocks changes nothing: no block join can click.
TEST(VocalReducer, OutputDoesNotDependOnBlockSizes)
{
    const vocalmix::Mix mix = vocalmix::makeMix(kRate, 1.0);
    const Stereo in = mix.sum();
    VocalReducer whole(kStereo, 100);
    const Stereo reference = run(whole, in, in.size());
    for (size_t block : {1, 7, 441, 1024, 5000}) {
        VocalReducer stage(kStereo, 100);
        EXPECT_EQ(run(stage, in, block), reference) << block;
    }
}

// A runner that starts in the middle of a sound primes the stage with
// latency() frames before its start: from a hop boundary on, the output is
// the one a run from the beginning gives, bit for bit.
TEST(VocalReducer, PrimedWithItsLatencyItContinuesARun)
{
    const vocalmix::Mix mix = vocalmix::makeMix(kRate, 1.0);
    const Stereo in = mix.sum();
    VocalReducer whole(kStereo, 100);
    const Stereo reference = run(whole, in);

    VocalReducer segment(kStereo, 100);
    const size_t start = size_t(20 * segment.latency());  // a multiple of the hop
    const size_t history = size_t(segment.latency());
    const Stereo primed(in.begin() + long(2 * (start - history)), in.end());
    const Stereo out = run(segment, primed);
    ASSERT_EQ(out.size(), primed.size());
    EXPECT_TRUE(std::equal(out.begin() + long(2 * history), out.end(), reference.begin() + long(2 * start)));
}

// Strength changes while the sound runs fade over a frame: no sample jumps.
TEST(VocalReducer, StrengthChangesWithoutAJump)
{
    const Stereo in = middleAndLeft(440, 3000, 2.0);
    VocalReducer stage(kStereo, 0);
    Stereo out;
    std::vector<float> buffer(4096);
    const size_t switchAt = in.size() / 2;
    for (size_t at = 0; at < in.size(); at += 882) {
        if (at >= switchAt)
            stage.setStrength(100);
        stage.put(std::span<const float>(in.data() + at, std::min<size_t>(882, in.size() - at)));
        while (int n = stage.take(buffer))
            out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    }
    stage.flush();
    while (int n = stage.take(buffer))
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    ASSERT_EQ(out.size(), in.size());
    // The right channel holds only the middle tone: it goes from all to
    // nothing without a step larger than the tone's own.
    double largestStep = 0, inputStep = 0;
    for (size_t i = 1; i < out.size() / 2; ++i) {
        largestStep = std::max(largestStep, double(std::abs(out[2 * i + 1] - out[2 * i - 1])));
        inputStep = std::max(inputStep, double(std::abs(in[2 * i + 1] - in[2 * i - 1])));
    }
    EXPECT_LE(largestStep, inputStep * 1.01);
    const Stereo before(out.begin(), out.begin() + long(switchAt) - 8192);
    const Stereo after(out.begin() + long(switchAt) + 8192, out.end());
    EXPECT_NEAR(amplitudeAt(before, 1, 440), 0.3, 0.01);
    EXPECT_LT(amplitudeAt(after, 1, 440), 0.01);
    EXPECT_NEAR(amplitudeAt(after, 0, 3000), 0.3, 0.02);
}

// A separator plugs in through its weights; the stage keeps to its band.
TEST(VocalReducer, SeparatorWeightsApplyWithinTheBand)
{
    // Says all of the left channel is voice, none of the right.
    class LeftIsVoice final : public VocalSeparator {
    public:
        void prepare(uint32_t, int) override {}
        void separate(const Frame&, const Weights& w) override
        {
            std::fill(w.leftFromLeft.begin(), w.leftFromLeft.end(), 1.0f);
            for (std::span<float> s : {w.leftFromRight, w.rightFromLeft, w.rightFromRight})
                std::fill(s.begin(), s.end(), 0.0f);
        }
    };
    struct Case {
        double hz;
        double leftKept;  // share of the left tone that stays
    };
    const Case cases[] = {{50, 1.0}, {120, 0.5}, {1000, 0.0}, {9000, 0.5}, {15000, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_NEAR(VocalReducer::bandWeight(c.hz), 1.0 - c.leftKept, 0.01);
        VocalReducer stage(kStereo, 100, std::make_unique<LeftIsVoice>());
        const Stereo out = run(stage, middleAndLeft(c.hz, c.hz, 1.0));
        EXPECT_NEAR(amplitudeAt(out, 0, c.hz), 0.6 * c.leftKept, 0.03);
        EXPECT_NEAR(amplitudeAt(out, 1, c.hz), 0.3, 0.01);
    }
}

// --- in the paths -------------------------------------------------------------

namespace {

struct Range {
    WAVEFORMATEX format = makePcmFormat(2, kRate, 16);
    ChunkList chunks;
    explicit Range(const Stereo& sound) { testsupport::appendChunks(chunks, toPcm16(sound), format); }
    SoundRange all() const { return SoundRange{&chunks, format, ChunkRange{0, chunks.count() - 1}}; }
    Stereo working() const
    {
        std::vector<uint8_t> bytes;
        for (const auto& c : chunks) {
            std::lock_guard<std::mutex> guard(c->lock());
            bytes.insert(bytes.end(), c->workingSamples(), c->workingSamples() + c->workingSize());
        }
        return fromPcm16(bytes.data(), bytes.size());
    }
    bool reduced(int i) const
    {
        std::lock_guard<std::mutex> guard(chunks.at(i).lock());
        return chunks.at(i).vocalsReduced();
    }
};

} // namespace

// Processing takes the voice out before the stretch, marks the chunks, and
// restore clears the mark; without V it leaves the middle.
TEST(VocalReductionPaths, ProcessingReducesBeforeTheStretch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Range range(middleAndLeft(700, 300, 2.0));
        ProcessingJob job;
        job.sound = range.all();
        job.amounts = Stretch{0, 2};  // two semitones up
        job.vocals = VocalReduction{on, 100};
        job.tempFolder = dir.path();
        ASSERT_EQ(runProcessing(job, {}), ProcessingResult::Done);
        const Stereo out = range.working();
        const double up = std::pow(2.0, 2.0 / 12);
        EXPECT_NEAR(amplitudeAt(out, 0, 300 * up), 0.3, 0.05);
        EXPECT_NEAR(amplitudeAt(out, 1, 700 * up), on ? 0.0 : 0.3, 0.05);
        EXPECT_EQ(range.reduced(0), on);
        range.chunks.at(0).restore();
        EXPECT_FALSE(range.reduced(0));
    }
}

// The save reduces a range that has not had it and saves a processed one as
// it is; mono is saved as it is.
TEST(VocalReductionPaths, SaveReducesOnlyWhatWasNotReduced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Stereo sound = middleAndLeft(700, 300, 2.0);

    Range fresh(sound);
    SaveJob save;
    save.sound = fresh.all();
    save.type = SaveFormat::Wav;
    save.vocals = VocalReduction{true, 100};
    save.savePath = dir.filePath("fresh.wav");
    ASSERT_TRUE(runSave(save, {}));
    Stereo out = readWav(save.savePath);
    EXPECT_LT(amplitudeAt(out, 1, 700), 0.02);
    EXPECT_NEAR(amplitudeAt(out, 0, 300), 0.3, 0.02);

    // Processed with V: what the processing gave, untouched.
    Range processed(sound);
    ProcessingJob job;
    job.sound = processed.all();
    job.vocals = VocalReduction{true, 100};
    job.tempFolder = dir.path();
    ASSERT_EQ(runProcessing(job, {}), ProcessingResult::Done);
    save.sound = processed.all();
    save.savePath = dir.filePath("processed.wav");
    ASSERT_TRUE(runSave(save, {}));
    out = readWav(save.savePath);
    const Stereo expected = processed.working();
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(out, expected);

    // V off: the working samples as they are.
    Range plain(sound);
    save.sound = plain.all();
    save.vocals = VocalReduction{};
    save.savePath = dir.filePath("plain.wav");
    ASSERT_TRUE(runSave(save, {}));
    EXPECT_EQ(readWav(save.savePath), plain.working());
}

// The command line's converter, with and without --vocals.
TEST(VocalReductionPaths, ConverterReducesStereoAndLeavesMono)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stereoIn = dir.filePath("stereo.wav");
    media::writeFile(stereoIn.toStdString(),
                     media::wavBytes(makePcmFormat(2, kRate, 16), toPcm16(middleAndLeft(700, 300, 2.0))));
    const QString monoIn = dir.filePath("mono.wav");
    media::writeFile(monoIn.toStdString(),
                     media::wavBytes(makePcmFormat(1, kRate, 16), testsupport::sine16(700, 2.0, kRate, 1, 0.3)));
    for (int strength : {0, 50, 100}) {
        SCOPED_TRACE(strength);
        ConvertJob job;
        job.inputPath = stereoIn.toStdString();
        job.outputPath = dir.filePath(QStringLiteral("out%1.wav").arg(strength));
        job.type = SaveFormat::Wav;
        job.vocals = VocalReduction{true, strength};
        ASSERT_TRUE(convertFile(job, {}).written);
        const Stereo out = readWav(job.outputPath);
        EXPECT_NEAR(amplitudeAt(out, 1, 700), 0.3 * (100 - strength) / 100.0, 0.03);
        EXPECT_NEAR(amplitudeAt(out, 0, 300), 0.3, 0.03);
    }
    // Mono: the same file with and without the reduction.
    std::vector<uint8_t> monoOut[2];
    for (bool on : {false, true}) {
        ConvertJob mono;
        mono.inputPath = monoIn.toStdString();
        mono.outputPath = dir.filePath(on ? "mono-on.wav" : "mono-off.wav");
        mono.type = SaveFormat::Wav;
        mono.vocals = VocalReduction{on, 100};
        ASSERT_TRUE(convertFile(mono, {}).written);
        WavInFile in(mono.outputPath.toStdString());
        EXPECT_EQ(in.channels(), 1);
        monoOut[on].resize(in.dataLength());
        monoOut[on].resize(in.readBytes(monoOut[on].data(), monoOut[on].size()));
    }
    EXPECT_FALSE(monoOut[0].empty());
    EXPECT_EQ(monoOut[0], monoOut[1]);
}
