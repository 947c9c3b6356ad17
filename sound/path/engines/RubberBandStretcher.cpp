#include "sound/path/engines/RubberBandStretcher.h"

#include "platform/LogCategories.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using Library = RubberBand::RubberBandStretcher;

// Input frames per library call at most.
constexpr int kPieceFrames = 4096;
constexpr int kLeastPieceFrames = 16;
// Output frames a piece may give at most, at its amounts.
constexpr double kPieceOutput = 2048;
// Output frames taken from the library at a time.
constexpr int kRetrieveFrames = 8192;
// Terms of the pitch fraction given to the library.
constexpr long kLargestTerm = 4000;

std::mutex probeLock;
std::atomic<bool> probing{false};
std::shared_ptr<const std::function<void(FinerStep)>> probe;

void probeAt(FinerStep step)
{
    if (!probing.load(std::memory_order_relaxed))
        return;
    // Called outside the lock: a probe may hold one segment's engine while
    // the others go on.
    std::shared_ptr<const std::function<void(FinerStep)>> p;
    {
        std::lock_guard<std::mutex> guard(probeLock);
        p = probe;
    }
    if (p)
        (*p)(step);
}

// The library's own messages, in our categories: debug lines.
class LibraryLog final : public Library::Logger {
public:
    explicit LibraryLog(StretchMode mode) : live_(mode == StretchMode::Live) {}
    void log(const char* text) override { line(QString::fromUtf8(text)); }
    void log(const char* text, double a) override { line(QStringLiteral("%1 %2").arg(QString::fromUtf8(text)).arg(a)); }
    void log(const char* text, double a, double b) override
    {
        line(QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(text)).arg(a).arg(b));
    }

private:
    void line(const QString& text) const
    {
        if (live_)
            qCDebug(lcPlayback) << "finer engine:" << text;
        else
            qCDebug(lcProcessing) << "finer engine:" << text;
    }
    const bool live_;
};

Library::Options optionsFor(StretchMode mode, bool keepFormants)
{
    Library::Options options = Library::OptionEngineFiner | Library::OptionThreadingNever | Library::OptionChannelsApart;
    options |= mode == StretchMode::Live ? Library::OptionProcessRealTime : Library::OptionProcessOffline;
    if (keepFormants)
        options |= Library::OptionFormantPreserved;
    return options;
}

// Duration ratio: the library stretches time, the steps speed it up.
double timeRatio(const Stretch& amounts)
{
    return 1.0 / amounts.tempoFactor();
}

} // namespace

double RubberBandStretcher::libraryPitchScale(double pitchFactor)
{
    if (!(pitchFactor > 0.0) || !std::isfinite(pitchFactor))
        return 1.0;
    // The best fraction whose terms stay within kLargestTerm: a convergent of
    // the continued fraction or the best semiconvergent before the next one.
    long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = pitchFactor;
    for (int i = 0; i < 64; ++i) {
        const double whole = std::floor(rest);
        const long a = static_cast<long>(whole);
        const long p2 = a * p1 + p0;
        const long q2 = a * q1 + q0;
        if (p2 > kLargestTerm || q2 > kLargestTerm) {
            const long k = std::min((kLargestTerm - p0) / std::max(p1, 1L), (kLargestTerm - q0) / std::max(q1, 1L));
            const long ps = p0 + k * p1, qs = q0 + k * q1;
            if (q1 == 0)
                return static_cast<double>(std::max(ps, 1L)) / static_cast<double>(std::max(qs, 1L));
            const double convergent = static_cast<double>(p1) / static_cast<double>(q1);
            if (k > 0 && qs > 0) {
                const double semi = static_cast<double>(ps) / static_cast<double>(qs);
                if (std::abs(semi - pitchFactor) < std::abs(convergent - pitchFactor))
                    return semi;
            }
            return convergent;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const double fraction = rest - whole;
        if (fraction < 1e-12)
            break;
        rest = 1.0 / fraction;
    }
    return static_cast<double>(p1) / static_cast<double>(q1);
}

RubberBandStretcher::RubberBandStretcher(FrameFormat format, const Stretch& amounts, StretchMode mode, bool keepFormants)
    : format_(format), channels_(static_cast<size_t>(std::max(format.channels, 0))), mode_(mode), amounts_(amounts)
{
    if (format.channels < 1 || format.channels > 2)
        throw std::runtime_error("unsupported channel count " + std::to_string(format.channels));
    if (format.rate == 0)
        throw std::runtime_error("no sample rate");
    rb_ = std::make_unique<Library>(format.rate, channels_, std::make_shared<LibraryLog>(mode), optionsFor(mode, keepFormants),
                                    timeRatio(amounts), libraryPitchScale(amounts.pitchFactor()));
    rb_->setMaxProcessSize(kPieceFrames);
    planes_.assign(channels_, std::vector<float>(kRetrieveFrames));
    for (auto& plane : planes_)
        planePointers_.push_back(plane.data());
    apply(amounts);
    if (mode == StretchMode::Live) {
        // The library's real-time mode leaves its start to the caller: pad
        // the input as it asks and drop its delay from the output.
        const size_t pad = rb_->getPreferredStartPad();
        latency_ = static_cast<int>(pad);
        skip_ = static_cast<int64_t>(rb_->getStartDelay());
        for (size_t done = 0; done < pad;) {
            const size_t n = std::min<size_t>(pad - done, static_cast<size_t>(pieceFrames_));
            for (auto& plane : planes_)
                std::fill_n(plane.begin(), n, 0.0f);
            rb_->process(planePointers_.data(), n, false);
            collect();
            done += n;
        }
    } else {
        // Offline the library pads by itself; half its longest window
        // (about 46 ms) is what it looks ahead.
        latency_ = static_cast<int>(format.rate / 16);
    }
}

RubberBandStretcher::~RubberBandStretcher() = default;

void RubberBandStretcher::apply(const Stretch& amounts)
{
    amounts_ = amounts;
    const double ratio = timeRatio(amounts);
    const double pitch = libraryPitchScale(amounts.pitchFactor());
    rb_->setTimeRatio(ratio);
    rb_->setPitchScale(pitch);
    // The library's work per input frame grows with the stretch and with a
    // raised pitch, and a lowered pitch makes each of its steps write more
    // at once into an output buffer that is small in real-time mode (8192
    // frames): smaller pieces keep every call short and within its buffers.
    const double load = std::max(ratio, 1.0) * std::max(pitch, 1.0 / pitch);
    pieceFrames_ = std::clamp(static_cast<int>(kPieceOutput / load), kLeastPieceFrames, kPieceFrames);
}

void RubberBandStretcher::setStretch(const Stretch& amounts)
{
    if (amounts == amounts_)
        return;
    if (mode_ == StretchMode::Offline && started_)
        return;
    apply(amounts);
}

void RubberBandStretcher::study(std::span<const float> frames, bool last)
{
    if (mode_ != StretchMode::Offline)
        return;
    probeAt(FinerStep::Study);
    started_ = true;
    const size_t count = frames.size() / channels_;
    size_t done = 0;
    do {
        const size_t n = std::min<size_t>(count - done, kRetrieveFrames);
        for (size_t c = 0; c < channels_; ++c)
            for (size_t i = 0; i < n; ++i)
                planes_[c][i] = frames[(done + i) * channels_ + c];
        done += n;
        rb_->study(planePointers_.data(), n, last && done == count);
    } while (done < count);
    studied_ += static_cast<int64_t>(count);
    if (last)
        wanted_ = amounts_.stretchedFrames(studied_);
}

void RubberBandStretcher::put(std::span<const float> frames)
{
    started_ = true;
    // Compact now and then: the kept input is a few blocks at most.
    if (inputAt_ == input_.size()) {
        input_.clear();
        inputAt_ = 0;
    } else if (inputAt_ > (1u << 16)) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputAt_));
        inputAt_ = 0;
    }
    input_.insert(input_.end(), frames.begin(), frames.end());
    pendingReal_ += frames.size() / channels_;
}

void RubberBandStretcher::flush()
{
    if (flushed_)
        return;
    flushed_ = true;
    // Silence after the end carries the last frames through the library's
    // window before its final call, which stops short when a large stretch
    // of a lowered pitch fills its output buffer. What the silence gives
    // lies beyond the wanted length and is dropped.
    const size_t tail = std::max<size_t>(2 * kPieceFrames, format_.rate / 5);
    input_.insert(input_.end(), tail * channels_, 0.0f);
    // Live, the length is what the input was worth at the amounts it met.
    if (mode_ == StretchMode::Live)
        wanted_ = std::llround(liveWanted_ + static_cast<double>(pendingReal_) * timeRatio(amounts_));
}

int RubberBandStretcher::available() const
{
    return static_cast<int>((output_.size() - outputAt_) / channels_);
}

void RubberBandStretcher::processPiece()
{
    probeAt(FinerStep::Process);
    const size_t kept = (input_.size() - inputAt_) / channels_;
    if (kept > 0) {
        const size_t n = std::min<size_t>(kept, static_cast<size_t>(pieceFrames_));
        for (size_t c = 0; c < channels_; ++c)
            for (size_t i = 0; i < n; ++i)
                planes_[c][i] = input_[inputAt_ + i * channels_ + c];
        inputAt_ += n * channels_;
        rb_->process(planePointers_.data(), n, false);
        const size_t real = std::min(n, pendingReal_);
        pendingReal_ -= real;
        liveWanted_ += static_cast<double>(real) * timeRatio(amounts_);
        collect();
        return;
    }
    // Live, the silence after the end has carried every frame through; a
    // final call would drain the library's whole window at once into its
    // small real-time output buffer, which overflows at large stretches.
    if (mode_ == StretchMode::Offline) {
        // The final call must bring frames of its own, or the library leaves
        // the last of the sound in its buffers; what they give lies beyond
        // the wanted length.
        const size_t last = static_cast<size_t>(pieceFrames_);
        for (auto& plane : planes_)
            std::fill_n(plane.begin(), last, 0.0f);
        rb_->process(planePointers_.data(), last, true);
        collect();
    }
    ended_ = true;
    if (wanted_ > given_) {
        // Whatever the library fell short of is silence, so that the length is exact.
        const int64_t missing = wanted_ - given_;
        if (missing > static_cast<int64_t>(format_.rate / 100))
            qCDebug(lcProcessing) << "finer engine ended" << missing << "frames short; filled with silence";
        output_.insert(output_.end(), static_cast<size_t>(missing) * channels_, 0.0f);
        given_ = wanted_;
    }
}

void RubberBandStretcher::collect()
{
    for (;;) {
        const int ready = rb_->available();
        if (ready <= 0)
            break;
        const size_t n = rb_->retrieve(planePointers_.data(), std::min(ready, kRetrieveFrames));
        if (n == 0)
            break;
        size_t from = 0;
        if (skip_ > 0) {
            from = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(n)));
            skip_ -= static_cast<int64_t>(from);
        }
        size_t to = n;
        if (wanted_ >= 0)
            to = from + static_cast<size_t>(std::clamp<int64_t>(wanted_ - given_, 0, static_cast<int64_t>(n - from)));
        if (outputAt_ == output_.size()) {
            output_.clear();
            outputAt_ = 0;
        } else if (outputAt_ > (1u << 16)) {
            output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputAt_));
            outputAt_ = 0;
        }
        for (size_t i = from; i < to; ++i)
            for (size_t c = 0; c < channels_; ++c)
                output_.push_back(planes_[c][i]);
        given_ += static_cast<int64_t>(to - from);
    }
}

int RubberBandStretcher::take(std::span<float> out)
{
    // Work until something is ready or nothing is left to work on.
    while (available() == 0 && !ended_) {
        const bool haveInput = input_.size() > inputAt_;
        if (!haveInput && !flushed_)
            break;
        processPiece();
    }
    const size_t frames = std::min<size_t>(static_cast<size_t>(available()), out.size() / channels_);
    const size_t values = frames * channels_;
    std::copy_n(output_.begin() + static_cast<std::ptrdiff_t>(outputAt_), values, out.begin());
    outputAt_ += values;
    return static_cast<int>(frames);
}

void setFinerEngineProbeForTesting(std::function<void(FinerStep)> p)
{
    std::lock_guard<std::mutex> guard(probeLock);
    probing = static_cast<bool>(p);
    probe = p ? std::make_shared<const std::function<void(FinerStep)>>(std::move(p)) : nullptr;
}
