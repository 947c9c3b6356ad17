#include "platform/MediaDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A channel layout usable by the resampler: files that give only a count
// (8-bit WAVs do) get the usual order for that count.
bool usableLayout(const AVChannelLayout& in, AVChannelLayout& out)
{
    if (in.nb_channels <= 0)
        return false;
    if (in.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&out, in.nb_channels);
        return true;
    }
    return av_channel_layout_copy(&out, &in) == 0;
}

enum class Produce { Pcm, End, Failed };

} // namespace

struct MediaDecoder::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    // What the resampler is set up for; a frame that differs rebuilds it.
    AVSampleFormat inFmt = AV_SAMPLE_FMT_NONE;
    int inRate = 0;
    AVChannelLayout inLayout{};

    AVSampleFormat outFmt = AV_SAMPLE_FMT_S16;
    int outRate = 0;
    AVChannelLayout outLayout{};
    int frameBytes = 0;

    // Converted PCM not yet handed out. Grows only (no zeroing per frame).
    std::vector<uint8_t> pending;
    size_t pendingLen = 0;
    size_t pendingAt = 0;

    bool inputEnded = false;   // the decoder has been told the input is over
    bool packetHeld = false;   // pkt was refused with EAGAIN and must be sent again
    bool readFailed = false;   // the input ended by an error rather than its end
    bool finished = false;     // nothing more will come until rewind
    bool failed = false;

    ~State()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    bool setUpResampler(const AVFrame& f)
    {
        AVChannelLayout layout{};
        if (!usableLayout(f.ch_layout, layout))
            return false;
        const auto format = static_cast<AVSampleFormat>(f.format);
        if (swr && format == inFmt && f.sample_rate == inRate && av_channel_layout_compare(&layout, &inLayout) == 0) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        // Samples the old set-up still holds (only when it resampled) come out first.
        if (swr && !drainResampler()) {
            av_channel_layout_uninit(&layout);
            return false;
        }
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        inLayout = layout;
        inFmt = format;
        inRate = f.sample_rate;
        if (swr_alloc_set_opts2(&swr, &outLayout, outFmt, outRate, &inLayout, inFmt, inRate, 0, nullptr) < 0)
            return false;
        if (swr_init(swr) < 0) {
            swr_free(&swr);
            return false;
        }
        return true;
    }

    void reserve(size_t frames)
    {
        const size_t need = pendingLen + frames * static_cast<size_t>(frameBytes);
        if (need > pending.size())
            pending.resize(need);
    }

    // Appends `count` input samples (or the resampler's tail when in is null).
    bool convert(const uint8_t** in, int count)
    {
        const int room = swr_get_out_samples(swr, count);
        if (room < 0)
            return false;
        if (room == 0)
            return true;
        reserve(static_cast<size_t>(room));
        uint8_t* out = pending.data() + pendingLen;
        const int got = swr_convert(swr, &out, room, in, count);
        if (got < 0)
            return false;
        pendingLen += static_cast<size_t>(got) * static_cast<size_t>(frameBytes);
        return true;
    }

    bool drainResampler()
    {
        if (!swr || swr_get_delay(swr, outRate) <= 0)
            return true;
        return convert(nullptr, 0);
    }

    // Decodes until some PCM is pending, the track ends, or it cannot go on.
    Produce produce()
    {
        pendingLen = 0;
        pendingAt = 0;
        for (;;) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                const bool ok = frame->nb_samples <= 0
                    || (setUpResampler(*frame) && convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples));
                av_frame_unref(frame);
                if (!ok)
                    return Produce::Failed;
                if (pendingLen > 0)
                    return Produce::Pcm;
                continue;
            }
            if (r == AVERROR_EOF) {
                if (!drainResampler())
                    return Produce::Failed;
                finished = true;
                return pendingLen > 0 ? Produce::Pcm : (readFailed ? Produce::Failed : Produce::End);
            }
            if (r == AVERROR(ENOMEM))
                return Produce::Failed;
            // EAGAIN wants input; other errors spoil one packet only and,
            // like the ffmpeg tool, we carry on with the next.
            if (!feed())
                return Produce::Failed;
        }
    }

    // Hands the decoder its next packet of our track, or the end of input.
    bool feed()
    {
        if (inputEnded)
            return false; // a decoder that wants more after the end would spin
        if (!packetHeld) {
            for (;;) {
                const int r = av_read_frame(fmt, pkt);
                if (r < 0) {
                    if (r == AVERROR(EAGAIN))
                        continue;
                    readFailed = r != AVERROR_EOF;
                    inputEnded = true;
                    return avcodec_send_packet(dec, nullptr) >= 0;
                }
                if (pkt->stream_index == stream)
                    break;
                av_packet_unref(pkt);
            }
        }
        const int r = avcodec_send_packet(dec, pkt);
        if (r == AVERROR(EAGAIN)) {
            packetHeld = true;
            return true;
        }
        packetHeld = false;
        av_packet_unref(pkt);
        return r != AVERROR(ENOMEM);
    }
};

MediaDecoder::MediaDecoder() { quietLibraries(); }

MediaDecoder::~MediaDecoder() = default;

bool MediaDecoder::isOpen() const { return s_ != nullptr; }

void MediaDecoder::close()
{
    s_.reset();
    format_ = WAVEFORMATEX{};
    path_.clear();
}

bool MediaDecoder::open(const std::string& path)
{
    close();
    // Only regular files: a FIFO would block the open, a device could stream forever.
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    auto s = std::make_unique<State>();
    AVDictionary* options = nullptr;
    // Local files only, also for playlists and references inside the file.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a name with a colon from being read as a protocol.
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&s->fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false;
    if (avformat_find_stream_info(s->fmt, nullptr) < 0)
        return false;

    const AVCodec* codec = nullptr;
    s->stream = av_find_best_stream(s->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s->stream < 0 || !codec)
        return false;
    for (unsigned i = 0; i < s->fmt->nb_streams; ++i)
        if (static_cast<int>(i) != s->stream)
            s->fmt->streams[i]->discard = AVDISCARD_ALL;

    s->dec = avcodec_alloc_context3(codec);
    if (!s->dec || avcodec_parameters_to_context(s->dec, s->fmt->streams[s->stream]->codecpar) < 0)
        return false;
    s->dec->pkt_timebase = s->fmt->streams[s->stream]->time_base;
    if (avcodec_open2(s->dec, codec, nullptr) < 0)
        return false;

    const int channels = s->dec->ch_layout.nb_channels;
    const int rate = s->dec->sample_rate;
    if (channels <= 0 || rate <= 0)
        return false;
    const AVSampleFormat packed = av_get_packed_sample_fmt(s->dec->sample_fmt);
    const uint16_t bits = packed == AV_SAMPLE_FMT_U8 ? 8 : 16;
    const uint16_t outChannels = channels == 1 ? 1 : 2;
    const WAVEFORMATEX format = makePcmFormat(outChannels, static_cast<uint32_t>(rate), bits);
    if (static_cast<uint64_t>(rate) * format.nBlockAlign > UINT32_MAX)
        return false;

    s->outFmt = bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    s->outRate = rate;
    av_channel_layout_default(&s->outLayout, outChannels);
    s->frameBytes = format.nBlockAlign;

    s->pkt = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->pkt || !s->frame)
        return false;

    s_ = std::move(s);
    format_ = format;
    path_ = path;
    return true;
}

MediaDecoder::Fill MediaDecoder::fill(uint8_t* block, int& filled)
{
    filled = 0;
    if (!s_)
        return Fill::Failed;
    State& s = *s_;
    try {
        while (filled < kBlockBytes) {
            if (s.pendingAt < s.pendingLen) {
                const size_t n = std::min(s.pendingLen - s.pendingAt, static_cast<size_t>(kBlockBytes - filled));
                std::memcpy(block + filled, s.pending.data() + s.pendingAt, n);
                s.pendingAt += n;
                filled += static_cast<int>(n);
                continue;
            }
            if (s.failed || (s.finished && s.pendingAt >= s.pendingLen))
                break;
            const Produce p = s.produce();
            if (p == Produce::Failed)
                s.failed = true;
            else if (p == Produce::End)
                s.finished = true;
        }
    } catch (const std::bad_alloc&) {
        s.failed = true;
    }
    if (filled > 0)
        return Fill::Block;
    return s.failed || s.readFailed ? Fill::Failed : Fill::End;
}

double MediaDecoder::readFraction() const
{
    if (!s_ || !s_->fmt || !s_->fmt->pb)
        return 0.0;
    const int64_t size = avio_size(s_->fmt->pb);
    const int64_t at = avio_tell(s_->fmt->pb);
    if (size <= 0 || at <= 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(at) / static_cast<double>(size));
}

bool MediaDecoder::rewind()
{
    if (!s_)
        return false;
    // Seeking back does not give the same sound for every format (AAC in MP4
    // loses its edit-list trimming), so a rewind opens the file afresh.
    const std::string path = path_;
    const WAVEFORMATEX before = format_;
    if (!open(path))
        return false;
    const WAVEFORMATEX& now = format_;
    if (now.nChannels != before.nChannels || now.nSamplesPerSec != before.nSamplesPerSec
        || now.wBitsPerSample != before.wBitsPerSample) {
        close();
        return false;
    }
    return true;
}
