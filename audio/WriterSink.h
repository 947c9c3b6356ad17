#pragma once
#include "audio/SoundPath.h"
#include "audio/SoundWriter.h"

#include <cstdint>
#include <vector>

// A sound file being saved as the end of a sound path. The writer takes
// 16-bit samples; for sound stored in 8 bits each sample is rounded to 8
// bits and widened again, so that a saved result equals the stored one.
// A limit, when set, cuts the sound at that many frames.
class WriterSink final : public SoundSink {
public:
    WriterSink(SoundWriter& writer, int channels, int storedBits)
        : writer_(writer), bits_(storedBits), channels_(channels > 0 ? static_cast<size_t>(channels) : 1)
    {
    }

    // Frames written so far.
    uint64_t frames() const { return frames_; }

    void write(std::span<const float> frames) override;
    void finish() override;

private:
    SoundWriter& writer_;
    int bits_;
    size_t channels_;
    uint64_t frames_ = 0;
    std::vector<uint8_t> pcm_;
};
