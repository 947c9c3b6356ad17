#pragma once
// Test signals and the measures of how a stretch treats them, shared by the
// tests and the quality benchmark: a sung vowel (a pulse train through
// formant resonators), a click train and their measures (how far the
// spectral envelope moved, how much of each click stays at its peak).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace measures {

// In-place radix-2 FFT; `x.size()` a power of two.
inline void fft(std::vector<std::complex<double>>& x, bool inverse = false)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    if (inverse)
        for (auto& v : x)
            v /= static_cast<double>(n);
}

// A sung "a": a pulse train at `f0` with a slight vibrato, through four
// resonators at the vowel's formants. Mono, peak about 0.5.
inline std::vector<float> sungVowel(uint32_t rate, double seconds, double f0 = 140)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> source(frames, 0.0);
    double phase = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = f0 * std::exp2(0.15 / 12 * std::sin(2 * M_PI * 5 * t));
        phase += f / rate;
        if (phase >= 1) {
            phase -= 1;
            source[i] = 1.0;
        }
    }
    struct Formant { double hz, bandwidth, gain; };
    const Formant formants[] = {{730, 90, 1.0}, {1090, 110, 0.6}, {2440, 160, 0.3}, {3400, 250, 0.15}};
    std::vector<double> voice(frames, 0.0);
    for (const Formant& fm : formants) {
        // Two-pole resonator.
        const double r = std::exp(-M_PI * fm.bandwidth / rate);
        const double a1 = 2 * r * std::cos(2 * M_PI * fm.hz / rate), a2 = -r * r;
        double y1 = 0, y2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double y = (1 - r) * source[i] + a1 * y1 + a2 * y2;
            voice[i] += fm.gain * y;
            y2 = y1;
            y1 = y;
        }
    }
    double peak = 1e-9;
    for (double v : voice)
        peak = std::max(peak, std::abs(v));
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(0.5 * voice[i] / peak);
    return out;
}

// Clicks every `spacing` seconds, the first after half a spacing, dying away
// within a few milliseconds: a struck 2 kHz tone (a pluck, a woodblock) or,
// harder to keep together, a burst of noise (a snare's crack). Mono.
enum class Click { Struck, Noise };
inline std::vector<float> clickTrain(uint32_t rate, double seconds, double spacing = 0.25, Click kind = Click::Struck)
{
    std::vector<float> out(static_cast<size_t>(seconds * rate), 0.0f);
    uint32_t noise = 2463534242u;
    const size_t every = static_cast<size_t>(spacing * rate);
    for (size_t at = every / 2; at < out.size(); at += every) {
        for (size_t i = 0; i < rate / 50 && at + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            double v;
            if (kind == Click::Struck) {
                v = std::sin(2 * M_PI * 2000 * t) * std::exp(-t / 0.002);
            } else {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                v = (static_cast<double>(noise) / 4294967296.0 * 2 - 1) * std::exp(-t / 0.001);
            }
            out[at + i] = static_cast<float>(0.8 * v);
        }
    }
    return out;
}

inline std::vector<float> sine(uint32_t rate, double seconds, double hz, double amplitude = 0.5)
{
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
}

// Interleaved copies of a mono signal.
inline std::vector<float> interleave(const std::vector<float>& mono, int channels)
{
    std::vector<float> out(mono.size() * static_cast<size_t>(channels));
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = mono[i];
    return out;
}

inline std::vector<float> channel(const std::vector<float>& interleaved, int channels, int which)
{
    std::vector<float> out(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(which)];
    return out;
}

// Frequency of a tone from its rising crossings of the mean in [from, from + frames).
inline double toneFrequency(const std::vector<float>& x, uint32_t rate, size_t from, size_t frames)
{
    frames = std::min(frames, x.size() - std::min(from, x.size()));
    if (frames < 2)
        return 0;
    double mean = 0;
    for (size_t i = from; i < from + frames; ++i)
        mean += x[i];
    mean /= static_cast<double>(frames);
    size_t first = 0, last = 0, count = 0;
    for (size_t i = from + 1; i < from + frames; ++i) {
        if (x[i - 1] < mean && x[i] >= mean) {
            // Between samples, for a frequency finer than whole periods.
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    }
    return count < 2 ? 0 : static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

// The spectral envelope of the middle of a signal in dB, on a log-frequency
// axis of `cents` steps from `low` Hz to `high` Hz: the power spectrum
// averaged over Hann frames, its log smoothed by keeping the cepstrum's
// quefrencies below 1 ms (shorter than any sung pitch period).
inline std::vector<double> envelope(const std::vector<float>& x, uint32_t rate, double low = 300, double high = 4000,
                                    double cents = 5)
{
    const size_t n = 4096;
    std::vector<double> power(n / 2 + 1, 0.0);
    const size_t from = x.size() / 5, to = x.size() - x.size() / 5;
    int frames = 0;
    for (size_t at = from; at + n <= to; at += n / 2, ++frames) {
        std::vector<std::complex<double>> buf(n);
        for (size_t i = 0; i < n; ++i)
            buf[i] = x[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
        fft(buf);
        for (size_t k = 0; k <= n / 2; ++k)
            power[k] += std::norm(buf[k]);
    }
    double top = 1e-30;
    for (double p : power)
        top = std::max(top, p);
    std::vector<std::complex<double>> cep(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        const double l = std::log(std::max(power[k], top * 1e-10));
        cep[k] = l;
        if (k > 0 && k < n / 2)
            cep[n - k] = l;
    }
    fft(cep, true);
    const size_t keep = rate / 1000;
    for (size_t q = keep; q <= n - keep; ++q)
        cep[q] = 0;
    fft(cep);
    std::vector<double> out;
    for (double c = 0;; c += cents) {
        const double hz = low * std::exp2(c / 1200);
        if (hz > high)
            break;
        const double bin = hz * static_cast<double>(n) / rate;
        const size_t b = static_cast<size_t>(bin);
        const double frac = bin - static_cast<double>(b);
        out.push_back(10 / std::log(10.0) * ((1 - frac) * cep[b].real() + frac * cep[b + 1].real()));
    }
    return out;
}

// How far, in cents, the spectral envelope of `after` lies above that of
// `before`: the lag of the best correlation of the two envelopes.
inline double envelopeShiftCents(const std::vector<float>& before, const std::vector<float>& after, uint32_t rate)
{
    constexpr double step = 5;
    const std::vector<double> a = envelope(before, rate, 150, 8000, step);
    const std::vector<double> b = envelope(after, rate, 150, 8000, step);
    // Compare over 300 ... 4000 Hz of `before` (the formants), shifted by up to ±1200 cents.
    const int start = static_cast<int>(1200 * std::log2(300.0 / 150) / step);
    const int end = static_cast<int>(1200 * std::log2(4000.0 / 150) / step);
    const int reach = static_cast<int>(1200 / step);
    double best = -1e300;
    int bestLag = 0;
    for (int lag = -reach; lag <= reach; ++lag) {
        double ma = 0, mb = 0;
        int n = 0;
        for (int i = start; i < end; ++i) {
            const int j = i + lag;
            if (j < 0 || j >= static_cast<int>(b.size()))
                continue;
            ma += a[static_cast<size_t>(i)];
            mb += b[static_cast<size_t>(j)];
            ++n;
        }
        if (n < (end - start) / 2)
            continue;
        ma /= n;
        mb /= n;
        double sab = 0, saa = 0, sbb = 0;
        for (int i = start; i < end; ++i) {
            const int j = i + lag;
            if (j < 0 || j >= static_cast<int>(b.size()))
                continue;
            const double da = a[static_cast<size_t>(i)] - ma, db = b[static_cast<size_t>(j)] - mb;
            sab += da * db;
            saa += da * da;
            sbb += db * db;
        }
        const double r = sab / std::sqrt(saa * sbb + 1e-30);
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    return bestLag * step;
}

// Attack sharpness of a stretched click train: for each click, the share of
// its energy (between the midpoints to its neighbours) that lies within
// 5 ms of its peak; the mean over the clicks away from the ends.
inline double attackSharpness(const std::vector<float>& x, uint32_t rate, double spacingOut)
{
    const size_t every = static_cast<size_t>(spacingOut * rate);
    const size_t near = rate / 200;
    double sum = 0;
    int clicks = 0;
    for (size_t centre = every / 2 + every; centre + every < x.size(); centre += every) {
        const size_t from = centre - every / 2, to = std::min(x.size(), centre + every / 2);
        size_t peak = from;
        double total = 0;
        for (size_t i = from; i < to; ++i) {
            total += static_cast<double>(x[i]) * x[i];
            if (std::abs(x[i]) > std::abs(x[peak]))
                peak = i;
        }
        double close = 0;
        for (size_t i = peak > from + near ? peak - near : from; i < std::min(to, peak + near + 1); ++i)
            close += static_cast<double>(x[i]) * x[i];
        if (total > 0) {
            sum += close / total;
            ++clicks;
        }
    }
    return clicks ? sum / clicks : 0;
}

} // namespace measures
