#include "sound/path/stages/VocalReducer.h"

#include "sound/base/WideLoop.h"

#include "sound/path/stages/CentreSeparator.h"
#include "platform/FourierTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

// The band, in Hz: nothing below kLowStart, all from kLowFull to kHighFull,
// nothing from kHighEnd; raised-cosine edges between.
constexpr double kLowStart = 100.0;
constexpr double kLowFull = 140.0;
constexpr double kHighFull = 8000.0;
constexpr double kHighEnd = 10000.0;

// The loops below take pointers that do not overlap (and no branches), so
// that the compiler does several bins at once.

// out = a x b, `count` values.
ZEL_WIDE_LOOP void multiply(size_t count, const float* __restrict a, const float* __restrict b, float* __restrict out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = a[i] * b[i];
}

// out = c + a x b, `count` values.
ZEL_WIDE_LOOP void multiplyAdd(size_t count, const float* __restrict a, const float* __restrict b,
                               const float* __restrict c, float* __restrict out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = c[i] + a[i] * b[i];
}

// Bins first ... first + count - 1 of left and right from the transform of
// L + iR: `up` holds its bins first ... (pairs: real, imaginary), `mirror`
// its bins n - first ... downwards, in the same order.
ZEL_WIDE_LOOP void splitChannels(size_t count, const float* __restrict up, const float* __restrict mirror,
                   float* __restrict leftReal, float* __restrict leftImag, float* __restrict rightReal,
                   float* __restrict rightImag)
{
    for (size_t j = 0; j < count; ++j) {
        const float ax = up[2 * j], ay = up[2 * j + 1];
        const float bx = mirror[2 * j], by = -mirror[2 * j + 1];
        leftReal[j] = 0.5f * (ax + bx);
        leftImag[j] = 0.5f * (ay + by);
        rightReal[j] = 0.5f * (ay - by);
        rightImag[j] = -0.5f * (ax - bx);
    }
}

// Each channel less `reach` times the voice the weights give, back into the
// transform of L + iR: its bins in `up`, their mirror bins in `mirror` (as
// in splitChannels).
ZEL_WIDE_LOOP void joinChannels(size_t count, const float* __restrict reach, const float* __restrict ll, const float* __restrict lr,
                  const float* __restrict rl, const float* __restrict rr, const float* __restrict leftReal,
                  const float* __restrict leftImag, const float* __restrict rightReal,
                  const float* __restrict rightImag, float* __restrict up, float* __restrict mirror)
{
    for (size_t j = 0; j < count; ++j) {
        const float lx = leftReal[j], ly = leftImag[j], rx = rightReal[j], ry = rightImag[j];
        const float kll = 1.0f - reach[j] * ll[j], klr = -reach[j] * lr[j];
        const float krl = -reach[j] * rl[j], krr = 1.0f - reach[j] * rr[j];
        const float ox = kll * lx + klr * rx, oy = kll * ly + klr * ry;
        const float px = krl * lx + krr * rx, py = krl * ly + krr * ry;
        up[2 * j] = ox - py;
        up[2 * j + 1] = oy + px;
        mirror[2 * j] = ox + py;
        mirror[2 * j + 1] = px - oy;
    }
}

// Pairs `from` downwards into `to` upwards, or back.
void reversePairs(size_t count, const float* __restrict from, float* __restrict to)
{
    for (size_t j = 0; j < count; ++j) {
        to[2 * j] = *(from - 2 * j);
        to[2 * j + 1] = *(from - 2 * j + 1);
    }
}

} // namespace

int VocalReducer::frameSizeFor(uint32_t rate)
{
    const double wanted = std::max(1.0, 0.046 * rate);
    const int power = static_cast<int>(std::lround(std::log2(wanted)));
    return 1 << std::clamp(power, 6, 14);
}

float VocalReducer::bandWeight(double hz)
{
    if (hz <= kLowStart || hz >= kHighEnd)
        return 0.0f;
    if (hz < kLowFull)
        return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (hz - kLowStart) / (kLowFull - kLowStart)));
    if (hz > kHighFull)
        return static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * (hz - kHighFull) / (kHighEnd - kHighFull)));
    return 1.0f;
}

VocalReducer::VocalReducer(FrameFormat format, int strengthPercent, std::unique_ptr<VocalSeparator> separator)
    : format_(format), strength_(std::clamp(strengthPercent, 0, VocalReduction::kFull)), separator_(std::move(separator))
{
    if (format.channels < 1 || format.channels > 2)
        throw std::runtime_error("unsupported channel count " + std::to_string(format.channels));
    if (format.rate == 0)
        throw std::runtime_error("no sample rate");
    if (!changes(format))
        return;
    size_ = frameSizeFor(format.rate);
    hop_ = size_ / 2;
    transform_ = std::make_unique<FourierTransform>(size_);
    if (!separator_)
        separator_ = std::make_unique<CentreSeparator>();
    separator_->prepare(format.rate, size_);

    // Sine windows, half overlapping: analysis times synthesis adds up to 1.
    // Each value twice, for left and right side by side; the synthesis
    // window takes the inverse transform's factor of the size.
    analysis_.resize(2 * static_cast<size_t>(size_));
    synthesis_.resize(analysis_.size());
    both_.resize(analysis_.size());
    for (int n = 0; n < size_; ++n) {
        const float w = static_cast<float>(std::sin(std::numbers::pi * (n + 0.5) / size_));
        for (size_t c = 0; c < 2; ++c) {
            const size_t i = 2 * static_cast<size_t>(n) + c;
            analysis_[i] = w;
            synthesis_[i] = w / static_cast<float>(size_);
            both_[i] = w * w;
        }
    }
    const int bins = size_ / 2 + 1;
    band_.assign(static_cast<size_t>(bins), 0.0f);
    first_ = bins;
    last_ = 0;
    for (int k = 1; k < size_ / 2; ++k) {
        const float w = bandWeight(double(k) * format.rate / size_);
        band_[static_cast<size_t>(k)] = w;
        if (w > 0.0f) {
            first_ = std::min(first_, k);
            last_ = k;
        }
    }
    const size_t half = 2 * static_cast<size_t>(hop_);
    earlier_.assign(half, 0.0f);
    later_.assign(half, 0.0f);
    tail_.assign(half, 0.0f);
    out_.assign(half, 0.0f);
    const size_t banded = static_cast<size_t>(std::max(last_ - first_ + 1, 0));
    for (std::vector<float>* v : {&leftReal_, &leftImag_, &rightReal_, &rightImag_, &reach_})
        v->assign(banded, 0.0f);
    mirror_.assign(2 * banded, 0.0f);
    for (std::vector<float>& w : weights_)
        w.assign(banded, 0.0f);
    // The first frame sees half a frame of silence before the sound; what it
    // gives for that silence is dropped.
    toDrop_ = size_ - hop_;
}

VocalReducer::~VocalReducer() = default;

int VocalReducer::latency() const
{
    return transform_ ? size_ - hop_ : 0;
}

void VocalReducer::setStrength(int percent)
{
    strength_ = std::clamp(percent, 0, VocalReduction::kFull);
}

void VocalReducer::put(std::span<const float> frames)
{
    const size_t channels = static_cast<size_t>(format_.channels);
    const size_t count = frames.size() / channels;
    framesIn_ += static_cast<int64_t>(count);
    if (!transform_) {
        release(frames.data(), static_cast<int>(count));
        return;
    }
    size_t at = 0;
    while (at < count) {
        const size_t n = std::min(count - at, static_cast<size_t>(hop_ - fill_));
        std::memcpy(&later_[2 * static_cast<size_t>(fill_)], &frames[2 * at], 2 * n * sizeof(float));
        fill_ += static_cast<int>(n);
        at += n;
        if (fill_ == hop_)
            processFrame();
    }
}

// A frame is the earlier half and the later half; its first half of output
// is complete once added to the tail of the frame before.
void VocalReducer::processFrame()
{
    const size_t n = static_cast<size_t>(size_);
    const size_t half = 2 * static_cast<size_t>(hop_);  // values in half a frame
    const float* earlier = earlier_.data();
    const float* later = later_.data();
    float* tail = tail_.data();
    float* out = out_.data();

    if (strength_ == 0) {
        // Nothing to take out: the windows alone, as the transform would give.
        const float* ww = both_.data();
        multiplyAdd(half, ww, earlier, tail, out);
        multiply(half, ww + half, later, tail);
    } else {
        // Left and right as the real and imaginary parts of one transform.
        float* t = reinterpret_cast<float*>(transform_->time().data());
        const float* wa = analysis_.data();
        multiply(half, wa, earlier, t);
        multiply(half, wa + half, later, t + half);
        transform_->forward();
        // Complex values as pairs of floats (real, imaginary) from here on:
        // the vectorizer takes those.
        float* z = reinterpret_cast<float*>(transform_->spectrum().data());
        const size_t first = static_cast<size_t>(first_);
        const size_t banded = leftReal_.size();
        float* leftReal = leftReal_.data();
        float* leftImag = leftImag_.data();
        float* rightReal = rightReal_.data();
        float* rightImag = rightImag_.data();
        float* mirror = mirror_.data();
        reversePairs(banded, z + 2 * (n - first), mirror);
        splitChannels(banded, z + 2 * first, mirror, leftReal, leftImag, rightReal, rightImag);
        separator_->separate({first_, leftReal_, leftImag_, rightReal_, rightImag_},
                             {weights_[0], weights_[1], weights_[2], weights_[3]});
        const float s = static_cast<float>(strength_) / VocalReduction::kFull;
        for (size_t j = 0; j < banded; ++j)
            reach_[j] = s * band_[first + j];
        joinChannels(banded, reach_.data(), weights_[0].data(), weights_[1].data(), weights_[2].data(),
                     weights_[3].data(), leftReal, leftImag, rightReal, rightImag, z + 2 * first, mirror);
        for (size_t j = 0; j < banded; ++j) {
            z[2 * (n - first - j)] = mirror[2 * j];
            z[2 * (n - first - j) + 1] = mirror[2 * j + 1];
        }
        transform_->inverse();
        const float* ws = synthesis_.data();
        multiplyAdd(half, ws, t, tail, out);
        multiply(half, ws + half, t + half, tail);
    }

    const int skip = std::min(hop_, toDrop_);
    toDrop_ -= skip;
    release(out + 2 * static_cast<size_t>(skip), hop_ - skip);
    earlier_.swap(later_);
    fill_ = 0;
}

void VocalReducer::release(const float* frames, int count)
{
    if (count <= 0)
        return;
    // Taken values go once they are half of what is held.
    if (readAt_ > 0 && readAt_ >= ready_.size() / 2) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readAt_));
        readAt_ = 0;
    }
    ready_.insert(ready_.end(), frames, frames + static_cast<size_t>(count) * static_cast<size_t>(format_.channels));
    framesOut_ += count;
}

int VocalReducer::available() const
{
    return static_cast<int>((ready_.size() - readAt_) / static_cast<size_t>(format_.channels));
}

int VocalReducer::take(std::span<float> out)
{
    const size_t channels = static_cast<size_t>(format_.channels);
    const size_t frames = std::min(out.size() / channels, (ready_.size() - readAt_) / channels);
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readAt_), frames * channels, out.begin());
    readAt_ += frames * channels;
    if (readAt_ == ready_.size()) {
        ready_.clear();
        readAt_ = 0;
    }
    return static_cast<int>(frames);
}

void VocalReducer::flush()
{
    if (flushed_ || !transform_)
        return;
    flushed_ = true;
    // Silence after the sound until its last frame is complete.
    while (framesOut_ < framesIn_) {
        std::fill(later_.begin() + 2 * fill_, later_.end(), 0.0f);
        fill_ = hop_;
        processFrame();
    }
    const int64_t extra = framesOut_ - framesIn_;
    ready_.resize(ready_.size() - static_cast<size_t>(extra) * 2);
    framesOut_ = framesIn_;
}

std::unique_ptr<SoundStage> makeVocalStage(const VocalReduction& vocals, FrameFormat format)
{
    if (vocals.percent() == 0 || !VocalReducer::changes(format))
        return nullptr;
    return std::make_unique<VocalReducer>(format, vocals.percent());
}
