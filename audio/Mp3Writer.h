#pragma once
#include "platform/Mp3Encoder.h"
#include "platform/WaveFormat.h"

#include <QSaveFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

// One MP3 export: gathers 16-bit PCM bytes into buffers of exactly the
// encoder's preferred size and writes each encode call's output straight to
// the file.
//
// The file is written under a temporary name beside the target and takes the
// target's name only when finish() succeeds; a writer released without a
// successful finish leaves no file behind and an existing file untouched.
class Mp3Writer {
public:
    explicit Mp3Writer(const QString& path, const Mp3EncoderApi& encoder = lameMp3Encoder());
    ~Mp3Writer();
    Mp3Writer(const Mp3Writer&) = delete;
    Mp3Writer& operator=(const Mp3Writer&) = delete;

    // Starts the encoder for a 16-bit format of one or two channels, then
    // creates the (temporary) output file.
    bool open(const WAVEFORMATEX& format);
    // Takes n bytes of 16-bit little-endian samples, interleaved as in the
    // stream and continuous across calls. A full buffer is encoded only when
    // a further byte arrives, so the finishing call is never empty-handed
    // while earlier ones all get exactly the samples per chunk.
    bool encode(const uint8_t* bytes, size_t n);
    // Encodes what is gathered (a trailing odd byte is dropped), flushes the
    // encoder, completes the first frame and puts the file in place. Fails,
    // leaving no file, when not one whole sample frame was encoded: such a
    // file would hold the info frame alone, which players refuse.
    bool finish();
    // Closes the encoder stream and discards an unfinished file. Idempotent.
    void release();

    uint32_t samplesPerChunk() const { return samplesPerChunk_; }

private:
    bool encodeGathered(uint32_t sampleCount);
    bool writeOutput(uint32_t bytes);
    void closeStream();

    const Mp3EncoderApi& encoder_;
    QSaveFile file_;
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
