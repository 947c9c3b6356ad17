#pragma once
#include "sound/path/SoundPath.h"
#include "sound/files/SoundWriter.h"

#include <cstdint>
#include <optional>
#include <vector>

// A sound file being saved as the end of a sound path. The writer takes
// 16-bit samples; for sound stored in 8 bits each sample is rounded to 8
// bits and widened again, so that a saved result equals the stored one.
// A length, when set, makes the sound exactly that many frames long.
class WriterSink final : public SoundSink {
public:
    WriterSink(SoundWriter& writer, int channels, int storedBits)
        : writer_(writer), bits_(storedBits), channels_(channels > 0 ? static_cast<size_t>(channels) : 1)
    {
    }

    // Frames written so far.
    uint64_t frames() const { return frames_; }
    // The sound is exactly `frames` long: frames beyond are dropped and
    // finish() makes up a shortfall with silence. May be set while running,
    // once the length is known (a stretch's tail comes only at the end).
    void setLength(uint64_t frames) { length_ = frames; }

    void write(std::span<const float> frames) override;
    void finish() override;

private:
    SoundWriter& writer_;
    int bits_;
    size_t channels_;
    uint64_t frames_ = 0;
    std::optional<uint64_t> length_;
    std::vector<uint8_t> pcm_;
};
