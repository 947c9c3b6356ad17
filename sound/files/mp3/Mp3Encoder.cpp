#include "sound/files/mp3/Mp3Encoder.h"

#include "platform/LogCategories.h"

#include <lame/lame.h>

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>

namespace {

QByteArray formatted(const char* format, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    return QByteArray(text).trimmed();
}

// LAME's own messages: its errors are the reason a stream does not start.
void lameError(const char* format, va_list ap)
{
    qCWarning(lcSave).noquote() << "LAME:" << formatted(format, ap);
}

void lameNote(const char* format, va_list ap)
{
    qCDebug(lcSave).noquote() << "LAME:" << formatted(format, ap);
}

struct LameStream {
    lame_t lame = nullptr;
    int channels = 0;
    uint32_t samplesPerChunk = 0;
    uint32_t outputBufferSize = 0;
};

// LAME fills some shared tables the first time a stream starts; streams
// started on several threads at once take turns for that part.
std::mutex& startLock()
{
    static std::mutex lock;
    return lock;
}

// Rates below 16 kHz only exist as MPEG-2.5 frames, which top out at 64 kbit/s
// in LAME; twice the rate is an MPEG-2 rate that carries 128 kbit/s.
int outputRateFor(uint32_t inputRate)
{
    if (inputRate >= 16000)
        return 0; // LAME keeps standard rates and maps the others itself
    if (inputRate % 11025 == 0)
        return 22050;
    if (inputRate % 12000 == 0)
        return 24000;
    return 16000;
}

LameStream* streamOf(HBE_STREAM handle) { return static_cast<LameStream*>(handle); }

class LameEncoder final : public Mp3EncoderApi {
public:
    BE_ERR beInitStream(const BE_CONFIG& config, uint32_t* samplesPerChunk, uint32_t* outputBufferSize,
                        HBE_STREAM* stream) const override
    {
        if (config.dwConfig != BE_CONFIG_MP3)
            return BE_ERR_INVALID_FORMAT;
        if (config.byMode != BE_MP3_MODE_MONO && config.byMode != BE_MP3_MODE_STEREO)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        if (config.dwSampleRate == 0 || config.dwSampleRate > INT_MAX || config.wBitrate == 0)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;

        std::lock_guard<std::mutex> starting(startLock());
        auto* s = new LameStream;
        s->lame = lame_init();
        if (!s->lame) {
            qCWarning(lcSave) << "LAME cannot start a stream";
            delete s;
            return BE_ERR_NO_MORE_HANDLES;
        }
        s->channels = config.byMode == BE_MP3_MODE_MONO ? 1 : 2;
        lame_t l = s->lame;
        lame_set_errorf(l, &lameError);
        lame_set_msgf(l, &lameNote);
        lame_set_debugf(l, &lameNote);
        lame_set_num_channels(l, s->channels);
        lame_set_in_samplerate(l, static_cast<int>(config.dwSampleRate));
        if (const int out = outputRateFor(config.dwSampleRate))
            lame_set_out_samplerate(l, out);
        lame_set_mode(l, s->channels == 1 ? MONO : STEREO);
        lame_set_VBR(l, vbr_off);
        lame_set_brate(l, config.wBitrate);
        lame_set_error_protection(l, config.bCRC ? 1 : 0);
        lame_set_copyright(l, config.bCopyright ? 1 : 0);
        lame_set_original(l, config.bOriginal ? 1 : 0);
        lame_set_extension(l, config.bPrivate ? 1 : 0);
        lame_set_bWriteVbrTag(l, config.bNoInfoTag ? 0 : 1);
        lame_set_disable_reservoir(l, config.bNoRes ? 1 : 0);
        lame_set_write_id3tag_automatic(l, 0);

        // LAME quietly lowers a bit rate the output rate cannot carry; the
        // promised constant rate is then not met, so the stream does not start.
        if (lame_init_params(l) < 0 || lame_get_brate(l) != config.wBitrate || lame_get_framesize(l) <= 0) {
            qCWarning(lcSave) << "LAME cannot keep" << config.wBitrate << "kbit/s for" << s->channels << "channels at"
                              << config.dwSampleRate << "Hz";
            lame_close(l);
            delete s;
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        }

        // One MP3 frame's worth of input per call; the output bound is LAME's
        // own worst case (1.25 x samples + 7200), which also covers the flush.
        const uint32_t frames = static_cast<uint32_t>(lame_get_framesize(l));
        s->samplesPerChunk = frames * static_cast<uint32_t>(s->channels);
        s->outputBufferSize = frames + frames / 4 + 7200;
        *samplesPerChunk = s->samplesPerChunk;
        *outputBufferSize = s->outputBufferSize;
        *stream = s;
        return BE_ERR_SUCCESSFUL;
    }

    BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t sampleCount, const int16_t* samples, uint8_t* output,
                         uint32_t* outputBytes) const override
    {
        LameStream* s = streamOf(stream);
        if (!s)
            return BE_ERR_INVALID_HANDLE;
        if (sampleCount > s->samplesPerChunk)
            return BE_ERR_BUFFER_TOO_SMALL;
        const int frames = static_cast<int>(sampleCount) / s->channels;
        const int capacity = static_cast<int>(s->outputBufferSize);
        int written;
        if (s->channels == 1)
            written = lame_encode_buffer(s->lame, samples, samples, frames, output, capacity);
        else // LAME does not write to the interleaved input
            written = lame_encode_buffer_interleaved(s->lame, const_cast<short*>(samples), frames, output, capacity);
        if (written < 0) {
            qCWarning(lcSave) << "LAME encoding failed with code" << written;
            return BE_ERR_BUFFER_TOO_SMALL;
        }
        *outputBytes = static_cast<uint32_t>(written);
        return BE_ERR_SUCCESSFUL;
    }

    BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes) const override
    {
        LameStream* s = streamOf(stream);
        if (!s)
            return BE_ERR_INVALID_HANDLE;
        const int written = lame_encode_flush(s->lame, output, static_cast<int>(s->outputBufferSize));
        if (written < 0) {
            qCWarning(lcSave) << "LAME flushing failed with code" << written;
            return BE_ERR_BUFFER_TOO_SMALL;
        }
        *outputBytes = static_cast<uint32_t>(written);
        return BE_ERR_SUCCESSFUL;
    }

    BE_ERR beInfoTag(HBE_STREAM stream, uint8_t* output, uint32_t capacity, uint32_t* tagBytes) const override
    {
        LameStream* s = streamOf(stream);
        if (!s)
            return BE_ERR_INVALID_HANDLE;
        const size_t n = lame_get_lametag_frame(s->lame, output, capacity);
        if (n > capacity)
            return BE_ERR_BUFFER_TOO_SMALL;
        *tagBytes = static_cast<uint32_t>(n);
        return BE_ERR_SUCCESSFUL;
    }

    BE_ERR beFrameGrid(HBE_STREAM stream, BE_FRAME_GRID* grid) const override
    {
        LameStream* s = streamOf(stream);
        if (!s)
            return BE_ERR_INVALID_HANDLE;
        *grid = BE_FRAME_GRID{};
        const auto in = static_cast<uint32_t>(lame_get_in_samplerate(s->lame));
        const auto out = static_cast<uint32_t>(lame_get_out_samplerate(s->lame));
        const auto frame = static_cast<uint32_t>(lame_get_framesize(s->lame));
        grid->outputFrames = frame;
        // A frame holds frame / 8 x bit rate bytes a second over the rate; the
        // fraction is made up by padding now and then, in a fixed cycle.
        const uint64_t byteRate = uint64_t{frame} / 8 * 1000 * static_cast<uint64_t>(lame_get_brate(s->lame));
        if (const uint64_t fraction = byteRate % out; fraction != 0)
            grid->paddingCycle = static_cast<uint32_t>(out / std::gcd(uint64_t{out}, fraction));
        grid->encoderDelay = static_cast<uint32_t>(lame_get_encoder_delay(s->lame));
        // LAME resamples by a whole ratio (or its inverse) in step with the
        // input, so a stream starting on a frame's input begins that frame.
        if (in == out)
            grid->inputFrames = frame;
        else if (out < in && in % out == 0)
            grid->inputFrames = frame * (in / out);
        else if (out > in && out % in == 0 && frame % (out / in) == 0)
            grid->inputFrames = frame / (out / in);
        char name[32];
        std::snprintf(name, sizeof name, "LAME%s", get_lame_short_version());
        std::memcpy(grid->encoderName, name, std::min(std::strlen(name), sizeof grid->encoderName));
        return BE_ERR_SUCCESSFUL;
    }

    BE_ERR beCloseStream(HBE_STREAM stream) const override
    {
        LameStream* s = streamOf(stream);
        if (!s)
            return BE_ERR_INVALID_HANDLE;
        const int rc = lame_close(s->lame);
        delete s;
        return rc == 0 ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_HANDLE;
    }
};

} // namespace

const char* mp3ErrorText(BE_ERR error)
{
    switch (error) {
    case BE_ERR_SUCCESSFUL: return "no error";
    case BE_ERR_INVALID_FORMAT: return "invalid format";
    case BE_ERR_INVALID_FORMAT_PARAMETERS: return "invalid format parameters";
    case BE_ERR_NO_MORE_HANDLES: return "no more handles";
    case BE_ERR_INVALID_HANDLE: return "invalid handle";
    case BE_ERR_BUFFER_TOO_SMALL: return "buffer too small";
    default: return "unknown error";
    }
}

const Mp3EncoderApi& lameMp3Encoder()
{
    static const LameEncoder encoder;
    return encoder;
}
