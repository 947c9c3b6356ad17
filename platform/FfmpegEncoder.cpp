/*
 * Turns interleaved 16-bit samples into WAV or FLAC bytes that leave through callbacks into the
 * caller's sink. open() builds muxer, encoder and I/O context in a local State, which becomes s_
 * only once the header is written. encode() gathers bytes in one reusable codec frame, sendFrame()
 * passes it to the encoder, and receivePackets() moves the finished packets on to the muxer.
 * finish() sends the remainder down the same path, then flushes and writes the trailer. A failing
 * library call goes through fail(), which keeps the reason in error_.
 */
#include "platform/FfmpegEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <bit>
#include <climits>
#include <utility>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kIoBuffer = 1 << 16;
// Frame size for encoders that take any (PCM).
constexpr int kVariableFrame = 4096;

int writePacket(void* opaque, uint8_t* buf, int size)
{
    auto* sink = static_cast<EncodedSink*>(opaque);
    if (size <= 0)
        return 0;
    // FFmpeg expects a negative code on failure: a sink reporting ENOSPC gives AVERROR(ENOSPC),
    // one reporting 0 gives AVERROR(EIO).
    return sink->write(buf, static_cast<size_t>(size)) ? size : AVERROR(sink->errorCode() > 0 ? sink->errorCode() : EIO);
}

int64_t seekSink(void* opaque, int64_t offset, int whence)
{
    auto* sink = static_cast<EncodedSink*>(opaque);
    // AVSEEK_SIZE asks for the size and must not move the position.
    if (whence & AVSEEK_SIZE)
        return sink->size();
    int64_t target;
    // AVSEEK_FORCE is only a hint added to whence; left in, it would match no case.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    // The sink takes absolute positions only: at position 100 an offset of -20 becomes 80.
    case SEEK_CUR: target = sink->position() + offset; break;
    case SEEK_END: target = sink->size() + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0 || !sink->seek(target))
        return AVERROR(sink->errorCode() > 0 ? sink->errorCode() : EIO);
    return target;
}

} // namespace

// Owns what FFmpeg allocates for one file, so an early return from open() frees whatever was built
// so far. The two streams belong to fmt and go with it.
struct FfmpegEncoder::State {
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVStream* cover = nullptr;  // FLAC's picture, as an attached picture
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    int frameBytes = 0;      // bytes of one sample frame (all channels)
    int frameCapacity = 0;   // sample frames per codec frame
    size_t filled = 0;       // bytes gathered in the current codec frame
    // Counted in sample frames, because the encoder's time base is one over the sample rate.
    int64_t nextPts = 0;
    bool headerWritten = false;

    ~State()
    {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
        if (fmt)
            avformat_free_context(fmt);
        if (io) {
            // Freed through io because libavformat may have replaced the buffer that open()
            // allocated; avio_context_free() does not free it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

FfmpegEncoder::FfmpegEncoder() = default;

// Defined here because the unique_ptr needs the complete State to delete it.
FfmpegEncoder::~FfmpegEncoder() = default;

// Without a preceding finish() no trailer is written and a partly filled codec frame is lost.
void FfmpegEncoder::close() { s_.reset(); }

// A negative code adds FFmpeg's text after a colon; 0 leaves `what` alone. The result is always
// false, so callers can return it directly.
bool FfmpegEncoder::fail(const char* what, int code)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (code < 0)
        av_strerror(code, reason, sizeof reason);
    error_ = code < 0 ? std::string(what) + ": " + reason : std::string(what);
    return false;
}

// Takes the State as an argument because s_ is not set yet. Must run before the header is written,
// when the muxer takes stock of its streams.
bool FfmpegEncoder::addCover(State& s, const MediaTags::Picture& cover)
{
    AVStream* st = avformat_new_stream(s.fmt, nullptr);
    if (!st)
        return fail("out of memory", AVERROR(ENOMEM));
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    // Any type other than PNG is declared as JPEG.
    st->codecpar->codec_id = cover.mimeType == "image/png" ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
    st->codecpar->width = cover.width;
    st->codecpar->height = cover.height;
    st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    st->time_base = AVRational{1, 90000};
    // The FLAC muxer takes the picture type from this text, and MediaDecoder::tags() looks for the
    // same words.
    av_dict_set(&st->metadata, "comment", "Cover (front)", 0);
    s.cover = st;
    return true;
}

// Sends the image as a single packet, already compressed, past the encoder. Needs s_ and the
// header in place.
bool FfmpegEncoder::writeCover(const MediaTags::Picture& cover)
{
    State& s = *s_;
    int r = av_new_packet(s.pkt, static_cast<int>(cover.data.size()));
    if (r < 0)
        return fail("out of memory", r);
    std::memcpy(s.pkt->data, cover.data.data(), cover.data.size());
    s.pkt->stream_index = s.cover->index;
    s.pkt->flags |= AV_PKT_FLAG_KEY;
    s.pkt->pts = s.pkt->dts = 0;
    r = av_write_frame(s.fmt, s.pkt);
    // av_write_frame() leaves the packet with the caller; emptied, it can serve receivePackets()
    // next.
    av_packet_unref(s.pkt);
    // Output is buffered, so a failed sink write may show only in the I/O context's error.
    if (r < 0 || s.io->error < 0)
        return fail("cannot write", r < 0 ? r : s.io->error);
    return true;
}

bool FfmpegEncoder::open(Container container, int channels, uint32_t sampleRate, EncodedSink& sink, const MediaTags& tags)
{
    close();
    error_.clear();
    if ((channels != 1 && channels != 2) || sampleRate == 0 || sampleRate > INT_MAX)
        return fail("unsupported sound format", 0);

    auto s = std::make_unique<State>();
    const bool flac = container == Container::Flac;
    const AVCodec* codec = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_PCM_S16LE);
    if (!codec)
        return fail("encoder not available", 0);
    int r = avformat_alloc_output_context2(&s->fmt, nullptr, flac ? "flac" : "wav", nullptr);
    if (r < 0 || !s->fmt)
        return fail("muxer not available", r);
    // No library version in the file: the same sound always gives the same bytes.
    s->fmt->flags |= AVFMT_FLAG_BITEXACT;

    s->enc = avcodec_alloc_context3(codec);
    if (!s->enc)
        return fail("out of memory", AVERROR(ENOMEM));
    s->enc->sample_fmt = AV_SAMPLE_FMT_S16;
    s->enc->sample_rate = static_cast<int>(sampleRate);
    av_channel_layout_default(&s->enc->ch_layout, channels);
    s->enc->time_base = AVRational{1, static_cast<int>(sampleRate)};
    s->enc->flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers want the codec's set-up data apart from the packets; the flag only counts if
    // set before avcodec_open2().
    if (s->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        s->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(s->enc, codec, nullptr)) < 0)
        return fail("cannot start the encoder", r);

    s->stream = avformat_new_stream(s->fmt, nullptr);
    if (!s->stream)
        return fail("out of memory", AVERROR(ENOMEM));
    // Copied after the encoder is open, since opening fills in its frame size and header data.
    if ((r = avcodec_parameters_from_context(s->stream->codecpar, s->enc)) < 0)
        return fail("cannot set up the stream", r);
    s->stream->time_base = s->enc->time_base;

    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &tags.title}, {"artist", &tags.artist}, {"album", &tags.album},
        {"track", &tags.track}, {"date", &tags.date},     {"genre", &tags.genre},
    };
    for (const auto& [key, value] : texts)
        if (!value->empty())
            av_dict_set(&s->fmt->metadata, key, value->c_str(), 0);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer)
        return fail("out of memory", AVERROR(ENOMEM));
    // Without a seek callback the context counts as not seekable, so the muxer does not try to go
    // back.
    s->io = avio_alloc_context(buffer, kIoBuffer, 1, &sink, nullptr, &writePacket, sink.seekable() ? &seekSink : nullptr);
    if (!s->io) {
        // Until the context exists nothing else owns the buffer.
        av_free(buffer);
        return fail("out of memory", AVERROR(ENOMEM));
    }
    s->fmt->pb = s->io;
    s->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* options = nullptr;
    // A long slowed-down recording can pass the 4 GiB a plain WAV holds; only
    // then does the header become RF64. A pipe cannot go back to say so: its
    // header keeps the unknown lengths, as the ffmpeg tool writes it.
    if (!flac && sink.seekable())
        av_dict_set(&options, "rf64", "auto", 0);
    if (flac && tags.hasCover() && !addCover(*s, tags.cover))
        return false;
    r = avformat_write_header(s->fmt, &options);
    // The muxer removes the options it used and leaves the rest, so the dictionary is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (r < 0)
        return fail("cannot write the file header", r);
    s->headerWritten = true;

    s->frameCapacity = s->enc->frame_size > 0 ? s->enc->frame_size : kVariableFrame;
    // Two bytes per sample: 2 for mono, 4 for stereo.
    s->frameBytes = 2 * channels;
    s->frame = av_frame_alloc();
    s->pkt = av_packet_alloc();
    if (!s->frame || !s->pkt)
        return fail("out of memory", AVERROR(ENOMEM));
    s->frame->format = AV_SAMPLE_FMT_S16;
    s->frame->sample_rate = s->enc->sample_rate;
    // Format, sample count and layout determine the buffer size, so they are set before
    // av_frame_get_buffer().
    s->frame->nb_samples = s->frameCapacity;
    if ((r = av_channel_layout_copy(&s->frame->ch_layout, &s->enc->ch_layout)) < 0
        || (r = av_frame_get_buffer(s->frame, 0)) < 0)
        return fail("out of memory", r);

    // Moved before the cover is written, because writeCover() works on s_.
    s_ = std::move(s);
    // The FLAC muxer holds the sound back until the picture has come.
    if (s_->cover && !writeCover(tags.cover)) {
        s_.reset();
        return false;
    }
    return true;
}

bool FfmpegEncoder::encode(const uint8_t* bytes, size_t n)
{
    if (!s_)
        return false;
    State& s = *s_;
    // Stereo with 4096 frames gives 16384 bytes: a first call with 20000 sends one codec frame and
    // leaves 3616 gathered. Calls may split a sample anywhere.
    const size_t capacity = static_cast<size_t>(s.frameCapacity) * static_cast<size_t>(s.frameBytes);
    while (n > 0) {
        if (s.filled == 0) {
            // The encoder may still hold the previous frame's buffer.
            const int r = av_frame_make_writable(s.frame);
            if (r < 0)
                return fail("out of memory", r);
        }
        const size_t take = std::min(n, capacity - s.filled);
        std::memcpy(s.frame->data[0] + s.filled, bytes, take);
        s.filled += take;
        bytes += take;
        n -= take;
        if (s.filled == capacity && !sendFrame(s.frameCapacity))
            return false;
    }
    return true;
}

bool FfmpegEncoder::sendFrame(int frames)
{
    State& s = *s_;
    s.filled = 0;
    // The input is little-endian but the encoder reads native order, so big-endian machines swap
    // each sample.
    if constexpr (std::endian::native == std::endian::big) {
        auto* v = reinterpret_cast<uint16_t*>(s.frame->data[0]);
        for (int i = 0; i < frames * s.frameBytes / 2; ++i)
            v[i] = static_cast<uint16_t>((v[i] >> 8) | (v[i] << 8));
    }
    // Lower than the capacity only for the remainder that finish() sends.
    s.frame->nb_samples = frames;
    s.frame->pts = s.nextPts;
    s.nextPts += frames;
    const int r = avcodec_send_frame(s.enc, s.frame);
    if (r < 0)
        return fail("cannot encode", r);
    return receivePackets();
}

// Drains the encoder after each frame. EAGAIN means it wants more input, EOF that the flush is
// complete; both count as success.
bool FfmpegEncoder::receivePackets()
{
    State& s = *s_;
    for (;;) {
        int r = avcodec_receive_packet(s.enc, s.pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return fail("cannot encode", r);
        // The muxer may have chosen another time base for the stream while writing the header.
        av_packet_rescale_ts(s.pkt, s.enc->time_base, s.stream->time_base);
        s.pkt->stream_index = s.stream->index;
        r = av_write_frame(s.fmt, s.pkt);
        av_packet_unref(s.pkt);
        if (r < 0 || s.io->error < 0)
            return fail("cannot write", r < 0 ? r : s.io->error);
    }
}

bool FfmpegEncoder::finish()
{
    if (!s_)
        return false;
    State& s = *s_;
    // Whole sample frames only: 10 stereo bytes give 2 frames, and the last 2 bytes are dropped.
    const int rest = static_cast<int>(s.filled / static_cast<size_t>(s.frameBytes));
    if (rest > 0 && !sendFrame(rest))
        return false;
    // A null frame starts the flush; the encoder accepts no further frames after it.
    int r = avcodec_send_frame(s.enc, nullptr);
    if (r < 0)
        return fail("cannot encode", r);
    if (!receivePackets())
        return false;
    // The flushing packets may carry updated stream data (FLAC's sum of the
    // samples): the trailer writes it into the header.
    if ((r = av_write_trailer(s.fmt)) < 0)
        return fail("cannot complete the file", r);
    // Pushes out what is still buffered and checks it before close(), whose clean-up writes
    // nothing.
    avio_flush(s.io);
    if (s.io->error < 0)
        return fail("cannot write", s.io->error);
    close();
    return true;
}
