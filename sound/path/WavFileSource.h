#pragma once
#include "sound/path/SoundPath.h"
#include "sound/files/WavInFile.h"

#include <cstdint>
#include <memory>
#include <string>

// A WAV file as the start of a sound path (the selection file), whole or a
// window of its frames (a segment with its pre- and post-roll).
class WavFileSource final : public SoundSource {
public:
    explicit WavFileSource(std::string path, uint64_t firstFrame = 0, uint64_t endFrame = UINT64_MAX);

    const WavHeader& header() const { return in_->header(); }
    uint64_t frames() const;
    FrameFormat format() const override;
    int read(std::span<float> out) override;
    bool rewind() override;

private:
    std::string path_;
    std::unique_ptr<WavInFile> in_;
    uint64_t first_;
    uint64_t end_;
    uint64_t at_ = 0;   // frames of the window read
};
