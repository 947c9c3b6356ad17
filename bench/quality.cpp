// How each stretch treats a voice, an attack and the length, side by side:
// SoundTouch and the finer engine (without and with formants) as the window
// runs them, and the reference commands soundstretch, `rubberband -3` and
// `rubberband -3 -F` on the same WAV files.
//   bench_quality WORKDIR [VOICE.wav]
// Measures (tests/support/SoundMeasures.h):
//  - formant shift of a sung vowel at pitch +5, in cents (target with
//    formants kept: <= 60; a plain pitch shift moves it about +500);
//  - attack sharpness at tempo -5: each click's share of energy within 5 ms
//    of its peak (target for the finer engine: >= 0.90), for struck clicks
//    (a pluck) and for noise bursts (a snare's crack);
//  - length error against the exact stretched length, worst over the runs,
//    in ms (target <= 10);
//  - pitch of a sine at tempo +3, pitch +2, error in cents.
// A real voice (a WAV file, e.g. one that espeak-ng or a package gives) gets
// the formant shift too when named.
#include "sound/path/SoundPath.h"
#include "sound/path/Stretcher.h"
#include "sound/base/PcmConvert.h"
#include "sound/path/WavFileSource.h"
#include "bench/BenchSupport.h"
#include "tests/support/SoundMeasures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;

struct Sound {
    std::vector<float> mono;
    uint32_t rate = kRate;
};

void writeWav(const std::string& path, const Sound& s)
{
    std::vector<uint8_t> pcm(s.mono.size() * 2);
    pcm::fromFloats(s.mono, 16, pcm.data());
    if (!bench::writeWav(path, pcm, makePcmFormat(1, s.rate, 16)))
        throw std::runtime_error("cannot write " + path);
}

Sound readWav(const std::string& path)
{
    WavFileSource in(path);
    Sound s;
    s.rate = in.format().rate;
    const int channels = in.format().channels;
    std::vector<float> block(16384);
    for (;;) {
        const int frames = in.read(block);
        if (frames == 0)
            break;
        for (int i = 0; i < frames; ++i)
            s.mono.push_back(block[static_cast<size_t>(i * channels)]);   // first channel
    }
    return s;
}

class MemorySource final : public SoundSource {
public:
    explicit MemorySource(const Sound& s) : s_(s) {}
    FrameFormat format() const override { return {s_.rate, 1}; }
    int read(std::span<float> out) override
    {
        const size_t n = std::min(out.size(), s_.mono.size() - at_);
        std::copy_n(s_.mono.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return static_cast<int>(n);
    }
    bool rewind() override
    {
        at_ = 0;
        return true;
    }

private:
    const Sound& s_;
    size_t at_ = 0;
};

class MemorySink final : public SoundSink {
public:
    void write(std::span<const float> frames) override { out.insert(out.end(), frames.begin(), frames.end()); }
    void finish() override {}
    std::vector<float> out;
};

// One way of stretching: ours in-process, or a command on WAV files.
struct Way {
    std::string name;
    std::function<Sound(const Sound&, int tempo, int pitch)> run;
};

Way ours(const char* name, StretchEngine engine)
{
    return {name, [engine](const Sound& in, int tempo, int pitch) {
                MemorySource source(in);
                MemorySink sink;
                const auto stage = makeStretcher(engine, StretchMode::Offline, source.format(), Stretch{tempo, pitch});
                SoundPath path(source, {stage.get()}, sink);
                const PathResult r = path.run({});
                if (!r.done())
                    std::fprintf(stderr, "%s failed: %s\n", "engine", r.reason.c_str());
                return Sound{sink.out, in.rate};
            }};
}

Way command(const std::string& name, const std::string& work,
                   std::function<std::string(const std::string& in, const std::string& out, int tempo, int pitch)> line)
{
    return {name, [=](const Sound& in, int tempo, int pitch) {
                const std::string inPath = work + "/q-in.wav", outPath = work + "/q-out.wav";
                writeWav(inPath, in);
                std::remove(outPath.c_str());
                const std::string cmd = line(inPath, outPath, tempo, pitch) + " >/dev/null 2>&1";
                if (std::system(cmd.c_str()) != 0) {
                    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
                    return Sound{{}, in.rate};
                }
                return readWav(outPath);
            }};
}

double lengthErrorMs(const Sound& in, const Sound& out, int tempo)
{
    const double wanted = static_cast<double>(Stretch{tempo, 0}.stretchedFrames(static_cast<int64_t>(in.mono.size())));
    return std::abs(static_cast<double>(out.mono.size()) - wanted) * 1000.0 / in.rate;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string work = argv[1];
    const Sound vowel{measures::sungVowel(kRate, 4.0), kRate};
    const Sound clicks{measures::clickTrain(kRate, 6.0, 0.25), kRate};
    const Sound cracks{measures::clickTrain(kRate, 6.0, 0.25, measures::Click::Noise), kRate};
    const Sound tone{measures::sine(kRate, 4.0, 440), kRate};
    Sound voice;
    if (argc > 2)
        voice = readWav(argv[2]);

    // Tempo change in percent for soundstretch; time ratio for rubberband.
    const auto percent = [](int tempo) { return std::to_string(10 * tempo); };
    const auto ratio = [](int tempo) { return std::to_string(10.0 / (10 + tempo)); };
    const std::vector<Way> ways = {
        ours("SoundTouch (zel)", StretchEngine::Standard),
        ours("finer (zel, Q)", StretchEngine::Finer),
        ours("finer+formants (F)", StretchEngine::FinerFormants),
        command("soundstretch", work,
                [&](const std::string& i, const std::string& o, int t, int p) {
                    return "soundstretch '" + i + "' '" + o + "' -tempo=" + percent(t) + " -pitch=" + std::to_string(p);
                }),
        command("rubberband -3", work,
                [&](const std::string& i, const std::string& o, int t, int p) {
                    return "rubberband -3 -q -t " + ratio(t) + " -p " + std::to_string(p) + " '" + i + "' '" + o + "'";
                }),
        command("rubberband -3 -F", work,
                [&](const std::string& i, const std::string& o, int t, int p) {
                    return "rubberband -3 -F -q -t " + ratio(t) + " -p " + std::to_string(p) + " '" + i + "' '" + o + "'";
                }),
    };

    std::printf("%-20s %14s %14s %12s %12s %12s %14s\n", "engine", "formant +5 (c)", "voice +5 (c)", "attack -5",
                "(noise)", "length (ms)", "sine +3/+2 (c)");
    for (const Way& way : ways) {
        const Sound v = way.run(vowel, 0, 5);
        const double formant = v.mono.empty() ? NAN : measures::envelopeShiftCents(vowel.mono, v.mono, kRate);
        double voiceShift = NAN;
        double worstLength = lengthErrorMs(vowel, v, 0);
        if (!voice.mono.empty()) {
            const Sound r = way.run(voice, 0, 5);
            if (!r.mono.empty())
                voiceShift = measures::envelopeShiftCents(voice.mono, r.mono, voice.rate);
            worstLength = std::max(worstLength, lengthErrorMs(voice, r, 0));
        }
        const Sound c = way.run(clicks, -5, 0);
        const double attack = c.mono.empty() ? NAN : measures::attackSharpness(c.mono, kRate, 0.5);
        worstLength = std::max(worstLength, lengthErrorMs(clicks, c, -5));
        const Sound n = way.run(cracks, -5, 0);
        const double crack = n.mono.empty() ? NAN : measures::attackSharpness(n.mono, kRate, 0.5);
        worstLength = std::max(worstLength, lengthErrorMs(cracks, n, -5));
        const Sound s = way.run(tone, 3, 2);
        worstLength = std::max(worstLength, lengthErrorMs(tone, s, 3));
        const double hz = measures::toneFrequency(s.mono, kRate, s.mono.size() / 4, s.mono.size() / 2);
        const double cents = 1200 * std::log2(hz / (440 * std::exp2(2.0 / 12)));
        std::printf("%-20s %14.0f %14.0f %12.3f %12.3f %12.2f %14.2f\n", way.name.c_str(), formant, voiceShift, attack, crack,
                    worstLength, cents);
        std::printf("note\tquality %-20s formant shift %+.0f cents, voice %+.0f cents, attack sharpness %.3f (noise %.3f), "
                    "length error %.2f ms, sine %+.2f cents\n",
                    way.name.c_str(), formant, voiceShift, attack, crack, worstLength, cents);
    }
    std::printf("targets: formant shift with formants kept <= 60 cents; attack sharpness of the finer engine >= 0.90; "
                "length error <= 10 ms\n");
    return 0;
}
