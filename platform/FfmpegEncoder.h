#pragma once
#include "platform/MediaTags.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Where an encoder's bytes go: written in order, with seeks back over what is
// already written (the containers complete their headers at the end).
class EncodedSink {
public:
    virtual ~EncodedSink() = default;
    virtual bool write(const uint8_t* bytes, size_t n) = 0;
    // Moves to an absolute position; false when it cannot.
    virtual bool seek(int64_t position) = 0;
    virtual int64_t position() const = 0;
    virtual int64_t size() const = 0;
    // False for a pipe: the bytes go out in order and are never sought back,
    // so the container stays as first written (lengths unknown).
    virtual bool seekable() const { return true; }
    // Why the last write or seek failed, as an errno value (0: not known).
    virtual int errorCode() const { return 0; }
};

// Lossless files through FFmpeg's own encoders and muxers: 16-bit PCM in a
// WAV file, or FLAC. Input is interleaved signed 16-bit little-endian samples,
// mono or stereo, at the rate given to open(); the file keeps exactly them.
// Tags go into the container: Vorbis comments and a picture block in FLAC,
// LIST INFO text in WAV (which has no place for a picture).
//
// Not thread-safe; one encoder per file.
class FfmpegEncoder {
public:
    enum class Container { Wav, Flac };

    FfmpegEncoder();
    ~FfmpegEncoder();
    FfmpegEncoder(const FfmpegEncoder&) = delete;
    FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

    // Sets up encoder and muxer and writes the file header, with the tags,
    // into `sink`, which must outlive the encoder.
    bool open(Container container, int channels, uint32_t sampleRate, EncodedSink& sink, const MediaTags& tags = {});
    // Any number of bytes, continuous across calls; a codec frame is encoded
    // as soon as it is full.
    bool encode(const uint8_t* bytes, size_t n);
    // Encodes the rest (a trailing partial sample frame is dropped), flushes
    // the encoder and completes the container.
    bool finish();
    // Frees everything; what reached the sink stays there. Idempotent.
    void close();

    // The library's reason for the last failure, empty when there is none.
    const std::string& error() const { return error_; }

private:
    struct State;
    bool fail(const char* what, int code);
    bool addCover(State& s, const MediaTags::Picture& cover);
    bool writeCover(const MediaTags::Picture& cover);
    bool sendFrame(int frames);
    bool receivePackets();

    std::unique_ptr<State> s_;
    std::string error_;
};
