#include "platform/MediaDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/LogCategories.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace {

// FFmpeg's own messages are details of a failure already logged with its
// reason: they go to the load category's debug level, off by default.
void ffmpegLog(void* context, int level, const char* format, va_list args)
{
    if (level > av_log_get_level() || !lcLoad().isDebugEnabled())
        return;
    thread_local int printPrefix = 1;
    char line[1024];
    av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
    const QByteArray text = QByteArray(line).trimmed();
    if (!text.isEmpty())
        qCDebug(lcLoad).noquote() << "FFmpeg:" << text;
}

// The most FFmpeg may ask for at once. Demuxers size their tables by counts
// read from the header, so a few kilobytes can claim gigabytes: an MP4 of
// 4.5 KB whose video track states 38 million frames held 940 MB for half a
// minute before its sound came. The largest real tables are indexes of long
// files, 24 bytes a frame: 128 MB is 34 hours of 44.1 kHz AAC.
constexpr size_t kMaxLibraryAllocation = size_t{128} << 20;

void setUpLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(&ffmpegLog);
        av_max_alloc(kMaxLibraryAllocation);
    });
}

// FFmpeg's text for an error code, valid until the next call on this thread.
const char* avError(int code)
{
    thread_local char text[AV_ERROR_MAX_STRING_SIZE];
    if (av_strerror(code, text, sizeof text) < 0)
        std::snprintf(text, sizeof text, "error %d", code);
    return text;
}

std::string avText(int code)
{
    return avError(code);
}

// The name as the system has it: its bytes need not be UTF-8.
QByteArray nameOf(const std::string& path)
{
    return QByteArray::fromStdString(path);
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

// Tracks that really change rate part way (joined recordings) stay within
// 8 kHz ... 96 kHz. A larger step is damage, and converting across it costs
// memory and time in proportion: a 1 Hz stretch in a 655350 Hz FLAC of a few
// hundred bytes would ask for gigabytes per frame.
constexpr int64_t kMaxRateStep = 16;

bool rateStepAllowed(int in, int out)
{
    return in > 0 && out > 0 && static_cast<int64_t>(in) * kMaxRateStep >= out
        && static_cast<int64_t>(out) * kMaxRateStep >= in;
}

enum class Produce { Pcm, End, Failed };

// Longer text is cut: a tag is a title, not a book.
constexpr qsizetype kMaxTagText = 1024;
// A FLAC picture block holds less than 16 MiB with its headers.
constexpr int kMaxCoverBytes = (1 << 24) - 64 * 1024;

// A tag's text as clean UTF-8: invalid bytes become U+FFFD, control
// characters are dropped, surrounding blanks trimmed.
std::string cleanTagText(const char* value)
{
    QString text = QString::fromUtf8(value);
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    text = text.trimmed();
    if (text.size() > kMaxTagText)
        text.truncate(kMaxTagText);
    return text.toStdString();
}

std::string coverType(const uint8_t* data, int size)
{
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return "image/jpeg";
    if (size >= 8 && std::memcmp(data, png, sizeof png) == 0)
        return "image/png";
    return {};
}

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
    std::string path;          // for the log

    std::string failure;       // why decoding stopped early

    // Logs why decoding cannot go on; returns the failure.
    Produce fail(const char* what, int code)
    {
        failure = std::string(what) + " " + avText(code);
        qCWarning(lcLoad) << "decoding" << nameOf(path) << "stopped:" << what << avError(code);
        return Produce::Failed;
    }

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
        if (!usableLayout(f.ch_layout, layout)) {
            qCWarning(lcLoad) << "decoding" << nameOf(path) << "stopped: a frame without a usable channel layout ("
                              << f.ch_layout.nb_channels << "channels)";
            return false;
        }
        const auto format = static_cast<AVSampleFormat>(f.format);
        if (swr && format == inFmt && f.sample_rate == inRate && av_channel_layout_compare(&layout, &inLayout) == 0) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        if (!rateStepAllowed(f.sample_rate, outRate)) {
            qCWarning(lcLoad) << "decoding" << nameOf(path) << "stopped: a frame at" << f.sample_rate << "Hz in a"
                              << outRate << "Hz track";
            av_channel_layout_uninit(&layout);
            return false;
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
        if (const int r = swr_alloc_set_opts2(&swr, &outLayout, outFmt, outRate, &inLayout, inFmt, inRate, 0, nullptr);
            r < 0) {
            fail("the resampler cannot be set up:", r);
            return false;
        }
        if (const int r = swr_init(swr); r < 0) {
            swr_free(&swr);
            fail("the resampler does not start:", r);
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
        if (room < 0) {
            fail("the resampler cannot size its output:", room);
            return false;
        }
        if (room == 0)
            return true;
        reserve(static_cast<size_t>(room));
        uint8_t* out = pending.data() + pendingLen;
        const int got = swr_convert(swr, &out, room, in, count);
        if (got < 0) {
            fail("converting samples failed:", got);
            return false;
        }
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
                return fail("the decoder has no memory:", r);
            // EAGAIN wants input; other errors spoil one packet only and,
            // like the ffmpeg tool, we carry on with the next.
            if (!feed())
                return Produce::Failed;
        }
    }

    // Hands the decoder its next packet of our track, or the end of input.
    bool feed()
    {
        if (inputEnded) {
            // A decoder that wants more after the end would spin.
            qCWarning(lcLoad) << "decoding" << nameOf(path) << "stopped: the decoder wants input after the end";
            return false;
        }
        if (!packetHeld) {
            for (;;) {
                const int r = av_read_frame(fmt, pkt);
                if (r < 0) {
                    if (r == AVERROR(EAGAIN))
                        continue;
                    readFailed = r != AVERROR_EOF;
                    if (readFailed) {
                        failure = "reading ended early: " + avText(r);
                        qCWarning(lcLoad) << "reading" << nameOf(path) << "ended early:" << avError(r);
                    }
                    inputEnded = true;
                    if (const int sent = avcodec_send_packet(dec, nullptr); sent < 0) {
                        fail("the decoder cannot be flushed:", sent);
                        return false;
                    }
                    return true;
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
        if (r == AVERROR(ENOMEM)) {
            fail("the decoder has no memory:", r);
            return false;
        }
        return true;
    }
};

MediaDecoder::MediaDecoder() { setUpLibrary(); }

MediaDecoder::~MediaDecoder() = default;

bool MediaDecoder::isOpen() const { return s_ != nullptr; }

void MediaDecoder::close()
{
    s_.reset();
    format_ = WAVEFORMATEX{};
    path_.clear();
}

Status MediaDecoder::open(const std::string& path)
{
    close();
    // Logged here, where the reason is known; returned for whoever shows it.
    const auto refuse = [&path](const char* what, const std::string& reason) {
        qCWarning(lcLoad).noquote() << what << nameOf(path) << ":" << QString::fromStdString(reason);
        return Status::failure(reason);
    };
    // Only regular files: a FIFO would block the open, a device could stream forever.
    struct stat st{};
    if (path.empty()) {
        qCWarning(lcLoad) << "no file to open";
        return Status::failure(std::strerror(ENOENT));
    }
    if (::stat(path.c_str(), &st) != 0) {
        return refuse("cannot open", std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse("cannot open", "not a regular file");
    }

    auto s = std::make_unique<State>();
    s->path = path;
    AVDictionary* options = nullptr;
    // Local files only, also for playlists and references inside the file.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a name with a colon from being read as a protocol.
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&s->fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return refuse("cannot open", "no sound that can be decoded (" + avText(opened) + ")");
    }
    if (const int r = avformat_find_stream_info(s->fmt, nullptr); r < 0) {
        return refuse("cannot read the streams of", "no sound that can be decoded (" + avText(r) + ")");
    }

    const AVCodec* codec = nullptr;
    s->stream = av_find_best_stream(s->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s->stream < 0 || !codec) {
        return refuse("no decodable sound in",
                      "no sound that can be decoded (" + avText(s->stream < 0 ? s->stream : AVERROR_DECODER_NOT_FOUND) + ")");
    }
    for (unsigned i = 0; i < s->fmt->nb_streams; ++i)
        if (static_cast<int>(i) != s->stream)
            s->fmt->streams[i]->discard = AVDISCARD_ALL;

    s->dec = avcodec_alloc_context3(codec);
    if (!s->dec) {
        return refuse("no decoder for", avText(AVERROR(ENOMEM)));
    }
    if (const int r = avcodec_parameters_to_context(s->dec, s->fmt->streams[s->stream]->codecpar); r < 0) {
        return refuse("the decoder cannot be told the sound of", avText(r));
    }
    s->dec->pkt_timebase = s->fmt->streams[s->stream]->time_base;
    if (const int r = avcodec_open2(s->dec, codec, nullptr); r < 0) {
        return refuse("the decoder does not open", std::string(codec->name) + ": " + avText(r));
    }

    const int channels = s->dec->ch_layout.nb_channels;
    const int rate = s->dec->sample_rate;
    if (channels <= 0 || rate <= 0) {
        return refuse("unusable sound in", std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    }
    const AVSampleFormat packed = av_get_packed_sample_fmt(s->dec->sample_fmt);
    const uint16_t bits = packed == AV_SAMPLE_FMT_U8 ? 8 : 16;
    const uint16_t outChannels = channels == 1 ? 1 : 2;
    const WAVEFORMATEX format = makePcmFormat(outChannels, static_cast<uint32_t>(rate), bits);
    if (static_cast<uint64_t>(rate) * format.nBlockAlign > UINT32_MAX) {
        return refuse("unusable sound in", "sample rate too high: " + std::to_string(rate) + " Hz");
    }

    s->outFmt = bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    s->outRate = rate;
    av_channel_layout_default(&s->outLayout, outChannels);
    s->frameBytes = format.nBlockAlign;

    s->pkt = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->pkt || !s->frame) {
        return refuse("cannot decode", avText(AVERROR(ENOMEM)));
    }

    s_ = std::move(s);
    format_ = format;
    path_ = path;
    return {};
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
    } catch (const std::exception& e) {
        // A std::vector that cannot grow, whichever way it says so.
        qCWarning(lcLoad) << "decoding" << nameOf(s.path) << "stopped:" << e.what();
        s.failure = e.what();
        s.failed = true;
    }
    if (filled > 0)
        return Fill::Block;
    return s.failed || s.readFailed ? Fill::Failed : Fill::End;
}

std::string MediaDecoder::failure() const
{
    if (!s_)
        return "not open";
    return s_->failure.empty() ? std::string("the sound cannot be read any further") : s_->failure;
}

MediaTags MediaDecoder::tags() const
{
    MediaTags tags;
    if (!s_ || !s_->fmt)
        return tags;
    const AVFormatContext* fmt = s_->fmt;
    // The container's tags first; Ogg and some others keep them on the track.
    const AVDictionary* sources[] = {fmt->metadata, s_->stream >= 0 ? fmt->streams[s_->stream]->metadata : nullptr};
    const auto text = [&sources](const char* key) {
        for (const AVDictionary* d : sources)
            if (const AVDictionaryEntry* e = d ? av_dict_get(d, key, nullptr, 0) : nullptr)
                if (std::string value = cleanTagText(e->value); !value.empty())
                    return value;
        return std::string();
    };
    tags.title = text("title");
    tags.artist = text("artist");
    if (tags.artist.empty())
        tags.artist = text("album_artist");
    tags.album = text("album");
    tags.track = text("track");
    tags.date = text("date");
    tags.genre = text("genre");

    // The front cover if the file names one, else its first picture.
    const AVStream* cover = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0
            || st->attached_pic.size > kMaxCoverBytes || coverType(st->attached_pic.data, st->attached_pic.size).empty()
            || st->codecpar->width <= 0 || st->codecpar->height <= 0)
            continue;
        const AVDictionaryEntry* kind = av_dict_get(st->metadata, "comment", nullptr, 0);
        const bool front = kind && std::strcmp(kind->value, "Cover (front)") == 0;
        if (!cover || front)
            cover = st;
        if (front)
            break;
    }
    if (cover) {
        const AVPacket& pic = cover->attached_pic;
        tags.cover.mimeType = coverType(pic.data, pic.size);
        tags.cover.data.assign(pic.data, pic.data + pic.size);
        tags.cover.width = cover->codecpar->width;
        tags.cover.height = cover->codecpar->height;
    }
    return tags;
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
        qCWarning(lcLoad) << nameOf(path) << "has changed since it was opened";
        close();
        return false;
    }
    return true;
}
