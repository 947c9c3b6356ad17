#pragma once
#include "audio/SoundWriter.h"
#include "platform/Mp3Encoder.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

// One MP3 export: gathers 16-bit PCM bytes into buffers of exactly the
// encoder's preferred size and writes each encode call's output straight to
// the file, at 128 kbit/s.
class Mp3Writer final : public SoundWriter {
public:
    explicit Mp3Writer(const QString& path, const Mp3EncoderApi& encoder = lameMp3Encoder());
    ~Mp3Writer() override;

    bool open(const WAVEFORMATEX& format) override;
    // A full buffer is encoded only when a further byte arrives, so the
    // finishing call is never empty-handed while earlier ones all get exactly
    // the samples per chunk.
    bool encode(const uint8_t* bytes, size_t n) override;
    // Also completes the first frame (the info tag) before the file goes in
    // place. Fails, leaving no file, when not one whole sample frame was
    // encoded: such a file would hold the info frame alone, which players refuse.
    bool finish() override;
    void release() override;

    uint32_t samplesPerChunk() const { return samplesPerChunk_; }

private:
    bool encodeGathered(uint32_t sampleCount);
    bool writeOutput(uint32_t bytes);
    void closeStream();

    const Mp3EncoderApi& encoder_;
    BE_CONFIG config_;
    uint32_t samplesPerChunk_ = 0;
    uint32_t outputBufferSize_ = 0;
    HBE_STREAM stream_ = nullptr;
    bool streamOpen_ = false;
    std::vector<uint8_t> output_;
    std::vector<int16_t> input_;
    size_t fill_ = 0; // bytes gathered in input_
    size_t capacity_ = 0; // 2 x samples per chunk
    uint64_t valuesEncoded_ = 0; // 16-bit values handed to the encoder
};
