#include "sound/path/engines/LiveStretcher.h"

#include <algorithm>

LiveStretcher::LiveStretcher(FrameFormat format, const Stretch& amounts, Factory make)
    : format_(format)
    , make_(std::move(make))
    , channels_(static_cast<size_t>(format.channels))
    , current_(make_(amounts))
    // 20 ms: short enough to sound like a change, long enough not to click.
    , fadeLength_(std::max<int>(16, static_cast<int>(format.rate / 50)))
    , wanted_(amounts)
    // More than the engine's own delay (about 0.1 s), so a fresh engine
    // primed with it plays on where the old one is.
    , historyValues_(static_cast<size_t>(format.rate / 4) * channels_)
{
}

LiveStretcher::~LiveStretcher() = default;

void LiveStretcher::setStretch(const Stretch& amounts)
{
    wanted_ = amounts;
    if (!fading_)
        startFade();
}

void LiveStretcher::startFade()
{
    if (wanted_ == current_->stretch())
        return;
    auto fresh = make_(wanted_);
    if (!history_.empty()) {
        fresh->put(history_);
        // What the history gives was heard already, in the old amounts.
        scratch_.resize(4096 * channels_);
        while (fresh->take(scratch_) > 0) {
        }
    }
    fading_ = std::move(current_);
    current_ = std::move(fresh);
    fadeDone_ = 0;
}

void LiveStretcher::put(std::span<const float> frames)
{
    current_->put(frames);
    if (fading_)
        fading_->put(frames);
    history_.insert(history_.end(), frames.begin(), frames.end());
    // Trimmed in large steps: one move per many feeds.
    if (history_.size() > 2 * historyValues_)
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(historyValues_));
}

int LiveStretcher::available() const
{
    const int now = current_->available();
    // After the flush the old sound may end first; it fades from silence then.
    return fading_ && !flushed_ ? std::min(now, fading_->available()) : now;
}

int LiveStretcher::take(std::span<float> out)
{
    if (!fading_)
        return current_->take(out);
    const int maxFrames = static_cast<int>(out.size() / channels_);
    const int frames = std::min({maxFrames, available(), fadeLength_ - fadeDone_});
    const size_t values = static_cast<size_t>(frames) * channels_;
    other_.assign(values, 0.0f);
    current_->take(out.first(values));
    fading_->take(other_);
    for (int f = 0; f < frames; ++f) {
        const float in = static_cast<float>(fadeDone_ + f + 1) / static_cast<float>(fadeLength_ + 1);
        for (size_t c = 0; c < channels_; ++c) {
            float& v = out[static_cast<size_t>(f) * channels_ + c];
            v = in * v + (1.0f - in) * other_[static_cast<size_t>(f) * channels_ + c];
        }
    }
    fadeDone_ += frames;
    if (fadeDone_ >= fadeLength_) {
        fading_.reset();
        startFade();   // a change that came during the fade
    }
    return frames;
}

void LiveStretcher::flush()
{
    flushed_ = true;
    current_->flush();
    if (fading_)
        fading_->flush();
}
