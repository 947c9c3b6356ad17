#pragma once
#include "sound/path/SoundPath.h"
#include "platform/MediaDecoder.h"

#include <cstdint>
#include <vector>

// An open decoder as the start of a sound path. Padded, the sound is the one
// the window loads: blocks as decoded, the last one filled up with silence to
// a whole block; AsDecoded, exactly the decoded frames. A damaged part ends
// the sound where it is. When not even one block can be decoded, read() fails
// with the decoder's reason.
class DecoderSource final : public SoundSource {
public:
    enum class LastBlock { Padded, AsDecoded };
    explicit DecoderSource(MediaDecoder& decoder, LastBlock last = LastBlock::Padded);

    FrameFormat format() const override;
    int read(std::span<float> out) override;
    bool rewind() override;

    // How far into the file decoding has come, 0 ... 1.
    double readFraction() const { return decoder_.readFraction(); }

private:
    // One more decoded block into bytes_; false at the end.
    bool decodeBlock();

    MediaDecoder& decoder_;
    const WAVEFORMATEX format_;
    const LastBlock last_;
    std::vector<uint8_t> bytes_;
    size_t held_ = 0;
    bool ended_ = false;
    bool any_ = false;
};
