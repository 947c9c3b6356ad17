#pragma once
// A stereo song made of separate parts, for measuring the vocal stage: a sung
// vowel in the middle (dry, and its stereo reverb as a part of its own), a
// plucked instrument hard left, an organ hard right, a bass in the middle
// below 120 Hz. The stage is linear once its shares are known, so the shares
// it finds on the mix are recorded and replayed on each part alone: what each
// part keeps is then measured exactly.
#include "sound/path/stages/CentreSeparator.h"
#include "sound/path/stages/VocalReducer.h"
#include "platform/FourierTransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

namespace vocalmix {

using Stereo = std::vector<float>;  // interleaved left, right

enum Part { Voice, Reverb, LeftInstrument, RightInstrument, Bass, PartCount };
inline const char* partName(int p)
{
    static const char* const names[] = {"voice", "voice reverb", "left instrument", "right instrument", "bass"};
    return names[p];
}

struct Mix {
    uint32_t rate = 44100;
    Stereo parts[PartCount];
    size_t frames() const { return parts[0].size() / 2; }
    Stereo sum(bool withReverb = true) const
    {
        Stereo out(parts[0].size(), 0.0f);
        for (int p = 0; p < PartCount; ++p) {
            if (p == Reverb && !withReverb)
                continue;
            for (size_t i = 0; i < out.size(); ++i)
                out[i] += parts[p][i];
        }
        return out;
    }
};

namespace detail {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Note envelope: raised-cosine attack and release.
inline double envelope(double t, double length, double attack, double release)
{
    if (t < 0 || t > length)
        return 0;
    if (t < attack)
        return 0.5 - 0.5 * std::cos(std::numbers::pi * t / attack);
    if (t > length - release)
        return 0.5 - 0.5 * std::cos(std::numbers::pi * (length - t) / release);
    return 1;
}

// Gain of a vowel's formant resonances at a frequency (an /a/).
inline double formants(double hz)
{
    static const double centre[] = {730, 1090, 2440, 3400};
    static const double width[] = {90, 110, 160, 200};
    static const double level[] = {1.0, 0.6, 0.25, 0.15};
    double g = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = (hz - centre[i]) / (width[i] / 2);
        g += level[i] / (1 + x * x);
    }
    return g + 0.02;
}

inline void scaleTo(Stereo& s, double rms)
{
    double e = 0;
    for (float v : s)
        e += double(v) * v;
    const double now = std::sqrt(e / std::max<size_t>(s.size(), 1));
    if (now > 0)
        for (float& v : s)
            v = float(v * rms / now);
}

// One channel of a small stereo reverberator: parallel damped combs into
// allpasses (the left and right sets have different delays, so their tails
// do not correlate).
inline std::vector<float> reverberate(const std::vector<float>& in, uint32_t rate, int spread)
{
    const double scale = rate / 44100.0;
    const int combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int passes[] = {556, 441, 341, 225};
    std::vector<float> out(in.size(), 0.0f);
    const int predelay = int(0.02 * rate);
    for (int c : combs) {
        const size_t d = size_t((c + spread) * scale);
        std::vector<float> line(d, 0.0f);
        size_t at = 0;
        float low = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            const float x = i >= size_t(predelay) ? in[i - size_t(predelay)] : 0.0f;
            const float y = line[at];
            low = y * 0.8f + low * 0.2f;
            line[at] = x + low * 0.84f;
            at = (at + 1) % d;
            out[i] += y;
        }
    }
    for (int p : passes) {
        const size_t d = size_t((p + spread) * scale);
        std::vector<float> line(d, 0.0f);
        size_t at = 0;
        for (float& v : out) {
            const float b = line[at];
            line[at] = v + b * 0.5f;
            v = b - v;
            at = (at + 1) % d;
        }
    }
    return out;
}

} // namespace detail

// `seconds` of the song at `rate`. Levels (RMS): voice 0.1, reverb 0.045,
// instruments 0.07 and 0.06, bass 0.08.
inline Mix makeMix(uint32_t rate = 44100, double seconds = 8.0)
{
    using namespace detail;
    Mix mix;
    mix.rate = rate;
    const size_t frames = size_t(seconds * rate);
    for (Stereo& p : mix.parts)
        p.assign(frames * 2, 0.0f);
    const double nyquist = rate / 2.0;

    // The sung vowel: a melody of 0.9 s notes with vibrato, harmonics shaped
    // by the formants, the same in both channels.
    {
        static const double melody[] = {220.0, 246.94, 277.18, 293.66, 329.63, 293.66, 277.18, 246.94};
        // A singer is never exactly on the organ's pitch: cents off per note.
        static const double offCents[] = {6, -9, 4, -12, 10, -7, 3, -5};
        std::vector<float> voice(frames, 0.0f);
        for (size_t i = 0; i < frames;) {
            const size_t note = size_t(double(i) / rate);
            const double f0 = melody[note % 8] * std::pow(2.0, offCents[note % 8] / 1200);
            const size_t end = std::min(frames, size_t((note + 1) * rate));
            const int harmonics = int(std::min(10000.0, nyquist - 500) / f0);
            std::vector<double> gain(size_t(harmonics) + 1);
            for (int h = 1; h <= harmonics; ++h)
                gain[size_t(h)] = formants(h * f0) / h;
            double phase = 0;
            for (size_t j = i; j < end; ++j) {
                const double t = double(j - i) / rate;
                const double f = f0 * std::pow(2.0, 30.0 / 1200 * std::sin(kTwoPi * 5.5 * t));
                const double env = envelope(t, 0.9, 0.04, 0.08);
                phase += kTwoPi * f / rate;
                // sin(h phase) for every harmonic by the Chebyshev recurrence.
                const double c2 = 2 * std::cos(phase);
                double before = 0, now = std::sin(phase), v = 0;
                for (int h = 1; h <= harmonics; ++h) {
                    v += gain[size_t(h)] * now;
                    const double next = c2 * now - before;
                    before = now;
                    now = next;
                }
                voice[j] = float(env * v);
            }
            i = end;
        }
        Stereo& s = mix.parts[Voice];
        for (size_t j = 0; j < frames; ++j)
            s[2 * j] = s[2 * j + 1] = voice[j];
        scaleTo(s, 0.1);
        const std::vector<float> left = reverberate(voice, rate, 0), right = reverberate(voice, rate, 23);
        Stereo& r = mix.parts[Reverb];
        for (size_t j = 0; j < frames; ++j) {
            r[2 * j] = left[j];
            r[2 * j + 1] = right[j];
        }
        scaleTo(r, 0.045);
    }

    // Plucked strings, hard left: a note every quarter second, the higher
    // harmonics dying sooner.
    {
        static const double chord[] = {164.81, 207.65, 246.94, 329.63, 246.94, 207.65};
        Stereo& s = mix.parts[LeftInstrument];
        const size_t step = rate / 4;
        for (size_t start = 0, n = 0; start < frames; start += step, ++n) {
            const double f0 = chord[n % 6];
            const int harmonics = int(std::min(8000.0, nyquist - 500) / f0);
            const size_t end = std::min(frames, start + size_t(1.2 * rate));
            for (int h = 1; h <= harmonics; ++h) {
                // A damped sine by its two-term recurrence: r^n sin(n w).
                const double w = kTwoPi * h * f0 / rate;
                const double r = std::exp(-(3.0 + 0.6 * h) / rate);
                const double a1 = 2 * r * std::cos(w), a2 = r * r;
                double before = 0, now = 0;
                for (size_t j = start; j < end; ++j) {
                    const double n = double(j - start);
                    const double y = n == 0 ? 0.0 : n == 1 ? r * std::sin(w) : a1 * now - a2 * before;
                    before = now;
                    now = y;
                    s[2 * j] += float(std::min(1.0, n / (0.003 * rate)) * y / h);
                }
            }
        }
        scaleTo(s, 0.07 * std::sqrt(2.0));  // all of it in one channel
    }

    // An organ chord, hard right, changing every two seconds, with a slow swell.
    {
        static const double chords[][3] = {{329.63, 440.0, 554.37}, {369.99, 493.88, 587.33}};
        Stereo& s = mix.parts[RightInstrument];
        for (size_t j = 0; j < frames; ++j) {
            const double t = double(j) / rate;
            const int c = int(t / 2) % 2;
            const double env = envelope(std::fmod(t, 2.0), 2.0, 0.05, 0.05) * (0.8 + 0.2 * std::sin(kTwoPi * 0.7 * t));
            double v = 0;
            for (double f : chords[c]) {
                const double phase = kTwoPi * f * t;
                const double c2 = 2 * std::cos(phase);
                double before = 0, now = std::sin(phase), level = 1;
                for (int h = 1; h <= 6 && h * f < nyquist; ++h, level *= 0.5) {
                    v += level * now;
                    const double next = c2 * now - before;
                    before = now;
                    now = next;
                }
            }
            s[2 * j + 1] = float(env * v);
        }
        scaleTo(s, 0.06 * std::sqrt(2.0));
    }

    // The bass: sines in the middle, a second harmonic only below 115 Hz.
    {
        static const double notes[] = {55.0, 61.74, 73.42, 82.41};
        Stereo& s = mix.parts[Bass];
        for (size_t j = 0; j < frames; ++j) {
            const double t = double(j) / rate;
            const double f = notes[int(t) % 4];
            const double local = std::fmod(t, 1.0);
            const double env = envelope(local, 1.0, 0.01, 0.05);
            double v = std::sin(kTwoPi * f * local);
            if (2 * f < 115)
                v += 0.3 * std::sin(kTwoPi * 2 * f * local);
            s[2 * j] = s[2 * j + 1] = float(env * v);
        }
        scaleTo(s, 0.08);
    }
    return mix;
}

// --- running the stage ---------------------------------------------------------

// Shares recorded from the mix, replayed on each part.
struct Shares {
    std::vector<std::vector<float>> weights[4];
};

class RecordingSeparator final : public VocalSeparator {
public:
    explicit RecordingSeparator(Shares& into) : into_(into) {}
    void prepare(uint32_t rate, int size) override { inner_.prepare(rate, size); }
    void separate(const Frame& frame, const Weights& w) override
    {
        inner_.separate(frame, w);
        const std::span<float> all[] = {w.leftFromLeft, w.leftFromRight, w.rightFromLeft, w.rightFromRight};
        for (int i = 0; i < 4; ++i)
            into_.weights[i].emplace_back(all[i].begin(), all[i].end());
    }

private:
    CentreSeparator inner_;
    Shares& into_;
};

class ReplaySeparator final : public VocalSeparator {
public:
    explicit ReplaySeparator(const Shares& from) : from_(from) {}
    void prepare(uint32_t, int) override {}
    void separate(const Frame&, const Weights& w) override
    {
        const std::span<float> all[] = {w.leftFromLeft, w.leftFromRight, w.rightFromLeft, w.rightFromRight};
        for (int i = 0; i < 4; ++i)
            std::copy(from_.weights[i][at_].begin(), from_.weights[i][at_].end(), all[i].begin());
        ++at_;
    }

private:
    const Shares& from_;
    size_t at_ = 0;
};

// The stage over a whole sound, put in blocks of `block` frames.
inline Stereo runStage(VocalReducer& stage, const Stereo& in, size_t block = 4096)
{
    Stereo out;
    out.reserve(in.size());
    std::vector<float> buffer(8192);
    const auto drain = [&] {
        while (int n = stage.take(buffer))
            out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    };
    for (size_t at = 0; at < in.size(); at += block * 2) {
        const size_t n = std::min(block * 2, in.size() - at);
        stage.put(std::span<const float>(in.data() + at, n));
        drain();
    }
    stage.flush();
    drain();
    return out;
}

struct Result {
    Stereo mix;               // the mix through the stage
    Stereo parts[PartCount];  // each part through the same shares
};

inline Result reduce(const Mix& mix, bool withReverb, int strength)
{
    const FrameFormat format{mix.rate, 2};
    Result result;
    Shares shares;
    {
        VocalReducer stage(format, strength, std::make_unique<RecordingSeparator>(shares));
        result.mix = runStage(stage, mix.sum(withReverb));
    }
    for (int p = 0; p < PartCount; ++p) {
        if (p == Reverb && !withReverb)
            continue;
        VocalReducer stage(format, strength, std::make_unique<ReplaySeparator>(shares));
        result.parts[p] = runStage(stage, mix.parts[p]);
    }
    return result;
}

// --- measures ---------------------------------------------------------------------

// Energy of both channels between lo and hi Hz (Welch: Hann frames of 4096,
// half overlapping), for comparing a sound before and after.
inline double bandEnergy(const Stereo& s, uint32_t rate, double lo, double hi)
{
    constexpr int n = 4096;
    FourierTransform t(n);
    std::vector<float> w(n);
    for (int i = 0; i < n; ++i)
        w[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    const size_t frames = s.size() / 2;
    double e = 0;
    for (size_t start = 0; start + n <= frames + n / 2; start += n / 2) {
        auto x = t.time();
        for (int i = 0; i < n; ++i) {
            const size_t j = start + size_t(i);
            x[size_t(i)] = j < frames ? std::complex<float>(w[size_t(i)] * s[2 * j], w[size_t(i)] * s[2 * j + 1])
                                      : std::complex<float>();
        }
        t.forward();
        auto z = t.spectrum();
        for (int k = 1; k < n / 2; ++k) {
            const double hz = double(k) * rate / n;
            if (hz < lo || hz > hi)
                continue;
            // |X_L|^2 + |X_R|^2 = (|Z_k|^2 + |Z_{n-k}|^2) / 2
            e += 0.5 * (std::norm(z[size_t(k)]) + std::norm(z[size_t(n - k)]));
        }
    }
    return e;
}

inline double energy(const Stereo& s)
{
    double e = 0;
    for (float v : s)
        e += double(v) * v;
    return e;
}

inline double decibels(double after, double before)
{
    return 10 * std::log10(std::max(after, 1e-30) / std::max(before, 1e-30));
}

// How different the channels are: the energy of left - right against that of
// left + right, in dB (-inf for mono).
inline double sideToMid(const Stereo& s)
{
    double side = 0, mid = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        side += double(s[i] - s[i + 1]) * (s[i] - s[i + 1]);
        mid += double(s[i] + s[i + 1]) * (s[i] + s[i + 1]);
    }
    return decibels(side, mid);
}

// Largest sample-to-sample step of either channel within `reach` frames of a
// multiple of `hop`, against the largest elsewhere: about 1 without clicks.
inline double joinStepRatio(const Stereo& s, int hop, int reach = 16)
{
    double atJoins = 0, elsewhere = 0;
    for (size_t j = 1; j < s.size() / 2; ++j) {
        const double step = std::max(std::abs(s[2 * j] - s[2 * j - 2]), std::abs(s[2 * j + 1] - s[2 * j - 1]));
        const int off = int(j % size_t(hop));
        const bool near = off < reach || off > hop - reach;
        (near ? atJoins : elsewhere) = std::max(near ? atJoins : elsewhere, step);
    }
    return elsewhere > 0 ? atJoins / elsewhere : 0;
}

inline double channelEnergy(const Stereo& s, int channel)
{
    double e = 0;
    for (size_t i = size_t(channel); i < s.size(); i += 2)
        e += double(s[i]) * s[i];
    return e;
}

// The measures of one run, in dB.
struct Measures {
    double voiceBand;      // change of the voice (with its reverb when there is one) in 120 Hz ... 9 kHz
    double dryVoiceBand;   // the same for the dry voice alone
    double reverbBand;     // the same for the reverb alone (0 without one)
    double leftOwn, rightOwn;    // change of each side instrument in its own channel
    double leftLeak, rightLeak;  // what of it reaches the other channel, against what it had
    double bass;           // change of the bass
    double sideToMidIn, sideToMidOut;  // of the whole mix
    double joinSteps;      // joinStepRatio of the mix's output at the stage's hops
};

// The measures of a result `r` of `mix` (each part's output in r.parts).
inline Measures measureResult(const Mix& mix, const Result& r, bool withReverb)
{
    Measures m{};
    const uint32_t rate = mix.rate;
    const auto band = [rate](const Stereo& s) { return bandEnergy(s, rate, 120, 9000); };
    double voiceIn = band(mix.parts[Voice]), voiceOut = band(r.parts[Voice]);
    m.dryVoiceBand = decibels(voiceOut, voiceIn);
    if (withReverb) {
        m.reverbBand = decibels(band(r.parts[Reverb]), band(mix.parts[Reverb]));
        Stereo wetIn(mix.parts[Voice]), wetOut(r.parts[Voice]);
        for (size_t i = 0; i < wetIn.size(); ++i) {
            wetIn[i] += mix.parts[Reverb][i];
            wetOut[i] += r.parts[Reverb][i];
        }
        voiceIn = band(wetIn);
        voiceOut = band(wetOut);
    }
    m.voiceBand = decibels(voiceOut, voiceIn);
    const double left = channelEnergy(mix.parts[LeftInstrument], 0);
    const double right = channelEnergy(mix.parts[RightInstrument], 1);
    m.leftOwn = decibels(channelEnergy(r.parts[LeftInstrument], 0), left);
    m.leftLeak = decibels(channelEnergy(r.parts[LeftInstrument], 1), left);
    m.rightOwn = decibels(channelEnergy(r.parts[RightInstrument], 1), right);
    m.rightLeak = decibels(channelEnergy(r.parts[RightInstrument], 0), right);
    m.bass = decibels(energy(r.parts[Bass]), energy(mix.parts[Bass]));
    m.sideToMidIn = sideToMid(mix.sum(withReverb));
    m.sideToMidOut = sideToMid(r.mix);
    m.joinSteps = joinStepRatio(r.mix, VocalReducer(FrameFormat{rate, 2}, 0).latency());
    return m;
}

inline Measures measure(const Mix& mix, bool withReverb, int strength)
{
    return measureResult(mix, reduce(mix, withReverb, strength), withReverb);
}

// The sound as 16-bit little-endian samples, rounded and clipped.
inline std::vector<uint8_t> toPcm16(const Stereo& s)
{
    std::vector<uint8_t> pcm(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        const auto v = int16_t(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767));
        pcm[2 * i] = uint8_t(v & 0xFF);
        pcm[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
    }
    return pcm;
}

} // namespace vocalmix
