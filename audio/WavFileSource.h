#pragma once
#include "audio/SoundPath.h"
#include "audio/WavInFile.h"

#include <memory>
#include <string>

// A WAV file as the start of a sound path (the selection file).
class WavFileSource final : public SoundSource {
public:
    explicit WavFileSource(std::string path);

    const WavHeader& header() const { return in_->header(); }
    FrameFormat format() const override;
    int read(std::span<float> out) override;
    bool rewind() override;

private:
    std::string path_;
    std::unique_ptr<WavInFile> in_;
};
