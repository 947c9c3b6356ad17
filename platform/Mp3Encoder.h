#pragma once
#include <cstdint>

// The MP3 encoder layer: the four BladeEnc-style stream operations plus one
// that hands back the finished info-tag frame. The save worker reaches them
// only through Mp3EncoderApi, so tests can put a fake encoder in their place.

using BE_ERR = uint32_t;
using HBE_STREAM = void*;

constexpr BE_ERR BE_ERR_SUCCESSFUL = 0;
constexpr BE_ERR BE_ERR_INVALID_FORMAT = 1;
constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 2;
constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 3;
constexpr BE_ERR BE_ERR_INVALID_HANDLE = 4;
constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 5;

constexpr uint32_t BE_CONFIG_MP3 = 0;
constexpr uint8_t BE_MP3_MODE_STEREO = 0;
constexpr uint8_t BE_MP3_MODE_MONO = 3;

// Only the fields the writer fills. No binary interface depends on this
// record, so it keeps the compiler's natural layout.
struct BE_CONFIG {
    uint32_t dwConfig = BE_CONFIG_MP3;
    uint32_t dwSampleRate = 0;
    uint8_t byMode = BE_MP3_MODE_STEREO;
    uint16_t wBitrate = 0;
    int32_t bPrivate = 0;
    int32_t bCRC = 0;
    int32_t bCopyright = 0;
    int32_t bOriginal = 0;
    // 1: no room for an info tag before the first frame (a stream written
    // in order, which cannot be patched once its length is known).
    int32_t bNoInfoTag = 0;
};

// Every operation returns BE_ERR_SUCCESSFUL (0) or an error code.
// Sample counts are 16-bit values over all channels (interleaved).
class Mp3EncoderApi {
public:
    virtual ~Mp3EncoderApi() = default;

    // Reports the sample count each encode call should get, the most bytes one
    // encode (or deinit, or info-tag) call may produce, and the stream handle.
    virtual BE_ERR beInitStream(const BE_CONFIG& config, uint32_t* samplesPerChunk, uint32_t* outputBufferSize,
                                HBE_STREAM* stream) const = 0;
    virtual BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t sampleCount, const int16_t* samples, uint8_t* output,
                                 uint32_t* outputBytes) const = 0;
    // Flushes the encoder; the final bytes follow everything written so far.
    virtual BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes) const = 0;
    // After beDeinitStream: the completed first frame of the stream (the info
    // tag with the exact length and padding), to be written over the stream's
    // first bytes. Zero bytes means there is nothing to patch.
    virtual BE_ERR beInfoTag(HBE_STREAM stream, uint8_t* output, uint32_t capacity, uint32_t* tagBytes) const
    {
        (void)stream;
        (void)output;
        (void)capacity;
        *tagBytes = 0;
        return BE_ERR_SUCCESSFUL;
    }
    // Frees the stream; the handle is invalid afterwards, whatever the result.
    virtual BE_ERR beCloseStream(HBE_STREAM stream) const = 0;
};

// A short English text for an error code, for the log.
const char* mp3ErrorText(BE_ERR error);

// The libmp3lame encoder: constant bit rate at wBitrate, mono or plain (not
// joint) stereo as byMode says, input at dwSampleRate. Below 16 kHz the
// output rate is doubled (MPEG-2), because LAME cannot hold 128 kbit/s there.
const Mp3EncoderApi& lameMp3Encoder();
