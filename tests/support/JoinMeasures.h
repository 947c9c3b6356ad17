#pragma once
// Whether the joins of a sound made in segments can be heard: test sounds (a
// sine sweep, something like music), the signal-to-noise ratio in short
// windows, the largest sample-to-sample steps near the joins and how the
// short-time spectrum changes there. Shared by the tests and the benchmarks.
#include "platform/FourierTransform.h"
#include "sound/files/mp3/Mp3Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace joins {

inline int16_t toSample(double v)
{
    return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

// Interleaved 16-bit PCM as the writers take it (little-endian bytes).
inline std::vector<uint8_t> toBytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return bytes;
}

// A logarithmic sine sweep from `from` to `to` Hz, the same in every channel.
inline std::vector<int16_t> sweep(uint32_t rate, int channels, double seconds, double from = 40, double to = 14000)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    const double k = std::log(to / from) / seconds;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const int16_t v = toSample(0.5 * std::sin(2 * M_PI * from * (std::exp(k * t) - 1) / k));
        for (int c = 0; c < channels; ++c)
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return pcm;
}

// Something like a band at 120 beats a minute: kick and snare drums, hi-hat
// noise on every half beat, a bass line and chords with sharp attacks, a
// little differently mixed in each channel. Its attacks fall at every
// position relative to the frame grid.
inline std::vector<int16_t> music(uint32_t rate, int channels, double seconds)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    static constexpr double kBass[] = {55.0, 55.0, 73.42, 65.41, 49.0, 49.0, 65.41, 73.42};
    static constexpr double kChords[][3] = {
        {220.0, 277.18, 329.63}, {293.66, 369.99, 440.0}, {261.63, 329.63, 392.0}, {196.0, 246.94, 293.66}};
    uint32_t noise = 2463534242u;
    double hatState = 0;
    const double beat = 0.5;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto beatIndex = static_cast<long>(t / beat);
        const double inBeat = t - static_cast<double>(beatIndex) * beat;
        const double inHalf = std::fmod(t, beat / 2);
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double white = static_cast<double>(noise) / 4294967296.0 * 2 - 1;

        const double kick = (beatIndex % 2 == 0) ? 0.6 * std::exp(-inBeat / 0.06)
                * std::sin(2 * M_PI * (45 * inBeat + 40 * 0.03 * (1 - std::exp(-inBeat / 0.03)))) : 0.0;
        const double snare = (beatIndex % 2 == 1)
            ? std::exp(-inBeat / 0.05) * (0.25 * white + 0.2 * std::sin(2 * M_PI * 190 * inBeat)) : 0.0;
        const double hatNoise = white - hatState; // crude high-pass
        hatState = white;
        const double hat = 0.12 * std::exp(-inHalf / 0.012) * hatNoise;
        const double bassHz = kBass[beatIndex % 8];
        double bass = 0;
        for (int h = 1; h <= 6; ++h)
            bass += std::sin(2 * M_PI * bassHz * h * t) / h;
        bass *= 0.18 * std::min(1.0, inBeat / 0.005) * std::exp(-inBeat / 0.4);
        const auto& chord = kChords[(beatIndex / 4) % 4];
        const double bar = t - static_cast<double>(beatIndex / 2) * 2 * beat;
        double pad = 0;
        for (double f : chord)
            for (int h = 1; h <= 5; ++h)
                pad += std::sin(2 * M_PI * f * h * t + h) / (h * h);
        pad *= 0.07 * std::min(1.0, bar / 0.01) * (0.4 + 0.6 * std::exp(-bar / 0.3));

        const double left = kick + 0.8 * snare + hat + bass + 1.1 * pad;
        const double right = kick + snare + 0.6 * hat + bass + 0.8 * pad;
        for (int c = 0; c < channels; ++c) {
            const double v = channels == 1 ? 0.5 * (left + right) : c == 0 ? left : right;
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = toSample(v * 0.8);
        }
    }
    return pcm;
}

// Signal-to-noise ratio (dB) of `decoded` against `source` in windows of
// `windowSeconds`, all channels together; windows whose source is quieter
// than -50 dBFS are NaN (nothing to measure).
inline std::vector<double> windowSnr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded,
                                     int channels, uint32_t rate, double windowSeconds = 0.05)
{
    const size_t window = static_cast<size_t>(windowSeconds * rate) * static_cast<size_t>(channels);
    const size_t n = std::min(source.size(), decoded.size());
    std::vector<double> snr;
    for (size_t at = 0; at + window <= n; at += window) {
        double signal = 0, noise = 0;
        for (size_t i = at; i < at + window; ++i) {
            const double s = source[i];
            const double d = decoded[i] - s;
            signal += s * s;
            noise += d * d;
        }
        const double rms = std::sqrt(signal / static_cast<double>(window)) / 32768.0;
        if (rms < std::pow(10.0, -50.0 / 20))
            snr.push_back(std::numeric_limits<double>::quiet_NaN());
        else
            snr.push_back(10 * std::log10(signal / std::max(noise, 1.0)));
    }
    return snr;
}

struct SnrComparison {
    double worstLoss = 0; // dB: the most a window of the first is worse than the same window of the second
    size_t worstWindow = 0;
    double meanFirst = 0, meanSecond = 0; // mean SNR over the measured windows
};

inline SnrComparison compareSnr(const std::vector<double>& first, const std::vector<double>& second)
{
    SnrComparison c;
    c.worstLoss = -std::numeric_limits<double>::infinity();
    size_t counted = 0;
    for (size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
        if (std::isnan(first[i]) || std::isnan(second[i]))
            continue;
        if (second[i] - first[i] > c.worstLoss) {
            c.worstLoss = second[i] - first[i];
            c.worstWindow = i;
        }
        c.meanFirst += first[i];
        c.meanSecond += second[i];
        ++counted;
    }
    if (counted > 0) {
        c.meanFirst /= static_cast<double>(counted);
        c.meanSecond /= static_cast<double>(counted);
    }
    return c;
}

struct JoinSteps {
    double nearJoins = 0; // largest step within the reach of any join
    double elsewhere = 0; // largest step farther from every join
    double worstRatio = 0; // the largest step near one join over `elsewhere`
    size_t worstJoin = 0;
};

// The largest sample-to-sample step (any channel) within `reachSeconds` of
// each join (a sample frame index of the decoded sound), against the largest
// step farther from all of them.
inline JoinSteps joinSteps(const std::vector<int16_t>& decoded, int channels, uint32_t rate,
                           const std::vector<size_t>& joinFrames, double reachSeconds = 0.02)
{
    const auto ch = static_cast<size_t>(channels);
    const size_t frames = decoded.size() / ch;
    const auto reach = static_cast<size_t>(reachSeconds * rate);
    std::vector<char> near(frames, 0);
    for (size_t j : joinFrames)
        for (size_t f = j > reach ? j - reach : 0; f < std::min(frames, j + reach + 1); ++f)
            near[f] = 1;
    auto stepAt = [&](size_t f) {
        int largest = 0;
        for (size_t c = 0; c < ch; ++c)
            largest = std::max(largest, std::abs(decoded[f * ch + c] - decoded[(f - 1) * ch + c]));
        return largest;
    };
    JoinSteps s;
    for (size_t f = 1; f < frames; ++f)
        if (!near[f])
            s.elsewhere = std::max<double>(s.elsewhere, stepAt(f));
    for (size_t k = 0; k < joinFrames.size(); ++k) {
        const size_t j = joinFrames[k];
        double largest = 0;
        for (size_t f = std::max<size_t>(1, j > reach ? j - reach : 0); f < std::min(frames, j + reach + 1); ++f)
            largest = std::max<double>(largest, stepAt(f));
        s.nearJoins = std::max(s.nearJoins, largest);
        const double ratio = largest / std::max(s.elsewhere, 1.0);
        if (ratio > s.worstRatio) {
            s.worstRatio = ratio;
            s.worstJoin = k;
        }
    }
    return s;
}

// Magnitude spectra (dB, 0 for a full-scale sine) of Hann-windowed frames of
// about 40 ms (a power of two), half a frame apart, each channel on its own.
struct ShortTimeSpectra {
    size_t length = 0;   // samples per frame
    size_t hop = 0;
    size_t channels = 0;
    size_t bins = 0;     // length / 2 + 1
    size_t frames = 0;
    float floor = 0;     // 60 dB below the loudest bin: quieter bins count as silence
    std::vector<float> db; // [(frame * channels + channel) * bins + bin]

    const float* at(size_t frame, size_t channel) const { return &db[(frame * channels + channel) * bins]; }
};

template <typename Sample>
ShortTimeSpectra shortTimeSpectra(const std::vector<Sample>& interleaved, int channels, uint32_t rate,
                                  double frameSeconds = 0.04)
{
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, int16_t>);
    const float scale = std::is_same_v<Sample, int16_t> ? 1.0f / 32768 : 1.0f;
    ShortTimeSpectra s;
    s.length = size_t{1} << std::clamp(static_cast<int>(std::lround(std::log2(frameSeconds * rate))), 4, 16);
    s.hop = s.length / 2;
    s.channels = static_cast<size_t>(std::max(1, channels));
    s.bins = s.length / 2 + 1;
    const size_t samples = interleaved.size() / s.channels;
    s.frames = samples >= s.length ? (samples - s.length) / s.hop + 1 : 0;
    s.db.resize(s.frames * s.channels * s.bins);
    std::vector<float> window(s.length);
    for (size_t i = 0; i < s.length; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(s.length)));
    // A full-scale sine peaks at a quarter of the length through a Hann window.
    const double norm = 4.0 / static_cast<double>(s.length);
    FourierTransform transform(static_cast<int>(s.length));
    float loudest = -300;
    for (size_t f = 0; f < s.frames; ++f)
        for (size_t c = 0; c < s.channels; ++c) {
            const auto time = transform.time();
            for (size_t i = 0; i < s.length; ++i)
                time[i] = {scale * static_cast<float>(interleaved[(f * s.hop + i) * s.channels + c]) * window[i], 0.0f};
            transform.forward();
            float* out = &s.db[(f * s.channels + c) * s.bins];
            for (size_t b = 0; b < s.bins; ++b) {
                const double magnitude = std::abs(transform.spectrum()[b]) * norm;
                out[b] = static_cast<float>(20 * std::log10(std::max(magnitude, 1e-15)));
                loudest = std::max(loudest, out[b]);
            }
        }
    s.floor = loudest - 60;
    return s;
}

// How far apart two spectra are: the RMS over bins of their difference in
// dB, each bin raised to `floor` first and bins silent in both left out.
inline double spectralDistance(const float* a, const float* b, size_t bins, float floor)
{
    double sum = 0;
    size_t counted = 0;
    for (size_t i = 0; i < bins; ++i) {
        const float x = std::max(a[i], floor), y = std::max(b[i], floor);
        if (x > floor || y > floor) {
            sum += static_cast<double>(x - y) * (x - y);
            ++counted;
        }
    }
    return counted > 0 ? std::sqrt(sum / static_cast<double>(counted)) : 0.0;
}

// The change from each frame to the next (the largest over the channels):
// item i covers frames i and i + 1.
inline std::vector<double> spectralChanges(const ShortTimeSpectra& s)
{
    std::vector<double> changes(s.frames > 0 ? s.frames - 1 : 0, 0.0);
    for (size_t f = 0; f < changes.size(); ++f)
        for (size_t c = 0; c < s.channels; ++c)
            changes[f] = std::max(changes[f], spectralDistance(s.at(f, c), s.at(f + 1, c), s.bins, s.floor));
    return changes;
}

// How far each frame of `s` lies from the same frame of `reference` (the
// largest over the channels), with the reference's floor: item i covers
// frame i.
inline std::vector<double> spectralDifferences(const ShortTimeSpectra& s, const ShortTimeSpectra& reference)
{
    const size_t frames = std::min(s.frames, reference.frames);
    std::vector<double> differences(frames, 0.0);
    if (s.bins != reference.bins || s.channels != reference.channels)
        return differences;
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < s.channels; ++c)
            differences[f] = std::max(differences[f],
                                      spectralDistance(s.at(f, c), reference.at(f, c), s.bins, reference.floor));
    return differences;
}

struct SpectralJoins {
    double atJoins = 0;     // the largest item whose frames reach into a join's crossfade
    size_t worstJoin = 0;
    size_t itemsAtJoins = 0;
    // The items clear of every join (and of the first and last frame).
    double median = 0, p99 = 0, largest = 0;
    size_t itemsElsewhere = 0;
};

// A series from spectralChanges (`framesPerItem` 2) or spectralDifferences
// (1) split into the items whose frames reach within `reachSeconds` of a
// join (sample frame index) and the rest, the spread of the rest given by its
// median, 99th percentile and largest.
inline SpectralJoins spectralJoins(const std::vector<double>& series, const ShortTimeSpectra& s, size_t framesPerItem,
                                   uint32_t rate, const std::vector<int64_t>& joinFrames, double reachSeconds = 0.010)
{
    const auto reach = static_cast<int64_t>(reachSeconds * rate);
    const auto span = static_cast<int64_t>(s.length + (framesPerItem - 1) * s.hop);
    SpectralJoins r;
    std::vector<double> elsewhere;
    for (size_t i = 0; i < series.size(); ++i) {
        const auto first = static_cast<int64_t>(i * s.hop);
        bool near = false;
        for (size_t k = 0; k < joinFrames.size(); ++k)
            if (first <= joinFrames[k] + reach && joinFrames[k] - reach < first + span) {
                near = true;
                ++r.itemsAtJoins;
                if (series[i] > r.atJoins) {
                    r.atJoins = series[i];
                    r.worstJoin = k;
                }
            }
        if (!near && i > 0 && i + framesPerItem < s.frames)
            elsewhere.push_back(series[i]);
    }
    std::sort(elsewhere.begin(), elsewhere.end());
    r.itemsElsewhere = elsewhere.size();
    if (!elsewhere.empty()) {
        const auto rank = [&](double q) { return elsewhere[static_cast<size_t>(q * static_cast<double>(elsewhere.size() - 1))]; };
        r.median = rank(0.5);
        r.p99 = rank(0.99);
        r.largest = elsewhere.back();
    }
    return r;
}

// LAME without the bit reservoir: one stream made of the same frames as the
// segments, to tell what the joins change from what the reservoir does.
class LameWithoutReservoir final : public Mp3EncoderApi {
public:
    BE_ERR beInitStream(const BE_CONFIG& c, uint32_t* a, uint32_t* b, HBE_STREAM* s) const override
    {
        BE_CONFIG d = c;
        d.bNoRes = 1;
        return lame_.beInitStream(d, a, b, s);
    }
    BE_ERR beEncodeChunk(HBE_STREAM s, uint32_t n, const int16_t* in, uint8_t* out, uint32_t* bytes) const override
    {
        return lame_.beEncodeChunk(s, n, in, out, bytes);
    }
    BE_ERR beDeinitStream(HBE_STREAM s, uint8_t* out, uint32_t* bytes) const override
    {
        return lame_.beDeinitStream(s, out, bytes);
    }
    BE_ERR beInfoTag(HBE_STREAM s, uint8_t* out, uint32_t capacity, uint32_t* bytes) const override
    {
        return lame_.beInfoTag(s, out, capacity, bytes);
    }
    BE_ERR beFrameGrid(HBE_STREAM s, BE_FRAME_GRID* grid) const override { return lame_.beFrameGrid(s, grid); }
    BE_ERR beCloseStream(HBE_STREAM s) const override { return lame_.beCloseStream(s); }

private:
    const Mp3EncoderApi& lame_ = lameMp3Encoder();
};

// Interleaved samples from a raw little-endian 16-bit PCM byte string.
inline std::vector<int16_t> fromBytes(const char* data, size_t n)
{
    std::vector<int16_t> out(n / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(data[2 * i]) | (static_cast<uint8_t>(data[2 * i + 1]) << 8));
    return out;
}

// The file decoded by the ffmpeg tool (which honours the info tag's delay and
// padding), all channels interleaved; empty when ffmpeg fails.
inline std::vector<int16_t> decodeWithFfmpeg(const std::string& path)
{
    const std::string command = "ffmpeg -v error -i '" + path + "' -f s16le -acodec pcm_s16le - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string bytes;
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.append(buffer, got);
    if (pclose(pipe) != 0)
        return {};
    return fromBytes(bytes.data(), bytes.size());
}

} // namespace joins
