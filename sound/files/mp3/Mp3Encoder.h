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
    // 1: no bit reservoir, so every frame holds only its own bits and frames
    // of separate streams can follow each other in one file.
    int32_t bNoRes = 0;
    // 1: no room for an info tag before the first frame (a stream written
    // in order, which cannot be patched once its length is known, or one
    // whose frames go into a file with some other stream's tag).
    int32_t bNoInfoTag = 0;
};

// How a stream's MP3 frames line up with its input, so that one sound can be
// encoded as several streams whose frames join into one file.
struct BE_FRAME_GRID {
    // Sample frames of input behind every MP3 frame; 0 when that is not a whole
    // number (input resampled by a ratio that is not whole), so streams starting
    // at different points would not line up.
    uint32_t inputFrames = 0;
    // Samples per channel one MP3 frame decodes to (1152, or 576 below 32 kHz).
    uint32_t outputFrames = 0;
    // Frames after which the stream's pattern of padded (one byte longer)
    // frames repeats; streams that start a whole number of cycles apart pad
    // their frames alike, and so spend the same bits on the same sound.
    uint32_t paddingCycle = 1;
    // Samples the decoder gives before the first input sample (not counting
    // its own delay), as the info tag states it.
    uint32_t encoderDelay = 0;
    // The encoder's short name and version for the info tag, e.g. "LAME3.100";
    // padded with NULs.
    char encoderName[9] = {};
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
    // The frame grid of a started stream. The default reports none
    // (inputFrames 0): such an encoder always writes a sound as one stream.
    virtual BE_ERR beFrameGrid(HBE_STREAM stream, BE_FRAME_GRID* grid) const
    {
        (void)stream;
        *grid = BE_FRAME_GRID{};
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
// Streams and their handles are independent: several may run at once on
// different threads.
const Mp3EncoderApi& lameMp3Encoder();
