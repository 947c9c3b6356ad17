#pragma once
#include "sound/path/Stretcher.h"

#include <memory>

namespace soundtouch {
class SoundTouch;
}

// SoundTouch as a stretch stage, set up as processing has always set it up:
// rate and channels, the tempo change in percent, the pitch in semitones, no
// rate change, full overlap search, anti-alias filter on. New amounts are set
// on the running instance (which clicks when the pitch crosses zero: the
// preview wraps it in a LiveStretcher).
class SoundTouchStretcher final : public Stretcher {
public:
    SoundTouchStretcher(FrameFormat format, const Stretch& amounts);
    ~SoundTouchStretcher() override;

    FrameFormat format() const override { return format_; }
    int latency() const override;
    void setStretch(const Stretch& amounts) override;
    Stretch stretch() const override { return amounts_; }

    void put(std::span<const float> frames) override;
    int available() const override;
    int take(std::span<float> out) override;
    void flush() override;

private:
    FrameFormat format_;
    Stretch amounts_;
    std::unique_ptr<soundtouch::SoundTouch> st_;
};
