#pragma once
#include "sound/path/Stretcher.h"

#include <functional>
#include <memory>
#include <vector>

// Makes an engine that cannot change its amounts cleanly while it runs fit
// for the preview. New amounts are not set on the running engine (SoundTouch
// reorders its stages when the pitch crosses zero, and the join clicks): a
// fresh engine is primed with the last input instead and the sound
// crossfades into it over 20 ms. A change that comes during a crossfade
// waits for its end.
class LiveStretcher final : public Stretcher {
public:
    using Factory = std::function<std::unique_ptr<Stretcher>(const Stretch&)>;

    LiveStretcher(FrameFormat format, const Stretch& amounts, Factory make);
    ~LiveStretcher() override;

    FrameFormat format() const override { return format_; }
    int latency() const override { return current_->latency(); }
    void setStretch(const Stretch& amounts) override;
    Stretch stretch() const override { return current_->stretch(); }

    void put(std::span<const float> frames) override;
    int available() const override;
    int take(std::span<float> out) override;
    void flush() override;

    int fadeFrames() const { return fadeLength_; }

private:
    void startFade();

    FrameFormat format_;
    Factory make_;
    size_t channels_;
    std::unique_ptr<Stretcher> current_;
    std::unique_ptr<Stretcher> fading_;   // the old sound, fading out
    int fadeLength_;
    int fadeDone_ = 0;
    bool flushed_ = false;
    Stretch wanted_;                      // asked for, maybe not yet started
    size_t historyValues_;
    std::vector<float> history_;          // the last input, interleaved
    std::vector<float> scratch_, other_;
};
