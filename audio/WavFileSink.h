#pragma once
#include "audio/SoundPath.h"
#include "audio/WavOutFile.h"

#include <string>

// A WAV file as the end of a sound path (the result file). Its header is
// complete once finish() returns.
class WavFileSink final : public SoundSink {
public:
    WavFileSink(const std::string& path, uint32_t sampleRate, int bitsPerSample, int channels)
        : out_(path, sampleRate, bitsPerSample, channels)
    {
    }

    void write(std::span<const float> frames) override { out_.write(frames.data(), static_cast<int>(frames.size())); }
    void finish() override { out_.close(); }

private:
    WavOutFile out_;
};
