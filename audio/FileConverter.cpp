#include "audio/FileConverter.h"

#include "audio/StretchSettings.h"
#include "audio/WavSamples.h"
#include "platform/LogCategories.h"
#include "platform/MediaDecoder.h"

#include <SoundTouch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace {

// Values SoundTouch gets per call: what the window's processing reads from its
// selection file at a time, so both give the same samples.
constexpr int kPutValues = 16384;

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why a file that does not open as sound cannot be read, as precisely as can be told.
QString unreadableReason(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return systemReason(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        return systemReason(errno);
    return QStringLiteral("no sound track that can be decoded");
}

class Converter {
public:
    Converter(const ConvertJob& job, const WAVEFORMATEX& format, SoundWriter& writer)
        : channels_(format.nChannels), eightBit_(format.wBitsPerSample == 8), writer_(writer),
          in_(kPutValues), out_(kPutValues), pcm_(2 * kPutValues)
    {
        stretch::configure(st_, format.nSamplesPerSec, channels_, job.tempoStep, job.pitchStep);
    }

    // One decoded block, in the stream's own format.
    bool put(const uint8_t* bytes, int n)
    {
        if (eightBit_) {
            for (int i = 0; i < n; ++i)
                if (!take(wavconv::toFloat(wavconv::widen8(bytes[i]))))
                    return false;
        } else {
            for (int i = 0; i + 1 < n; i += 2) {
                const auto v = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
                if (!take(wavconv::toFloat(v)))
                    return false;
            }
        }
        return true;
    }

    bool finish()
    {
        if (filled_ > 0 && !process())
            return false;
        st_.flush();
        return drain();
    }

private:
    bool take(float v)
    {
        in_[filled_++] = v;
        return filled_ < in_.size() || process();
    }

    bool process()
    {
        st_.putSamples(in_.data(), static_cast<unsigned>(filled_ / static_cast<size_t>(channels_)));
        filled_ = 0;
        return drain();
    }

    // The result as the window stores it: rounded to 16 bits, or to 8 bits for
    // 8-bit sound, which the save then widens again.
    bool drain()
    {
        const unsigned maxFrames = static_cast<unsigned>(kPutValues / channels_);
        for (;;) {
            const unsigned frames = st_.receiveSamples(out_.data(), maxFrames);
            if (frames == 0)
                return true;
            const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
            for (size_t i = 0; i < values; ++i) {
                short v = wavconv::fromFloat(out_[i]);
                if (eightBit_)
                    v = wavconv::widen8(wavconv::narrow8(v));
                const auto u = static_cast<uint16_t>(v);
                pcm_[2 * i] = static_cast<uint8_t>(u & 0xFF);
                pcm_[2 * i + 1] = static_cast<uint8_t>(u >> 8);
            }
            if (!writer_.encode(pcm_.data(), 2 * values))
                return false;
        }
    }

    const int channels_;
    const bool eightBit_;
    SoundWriter& writer_;
    soundtouch::SoundTouch st_;
    std::vector<float> in_;
    size_t filled_ = 0;
    std::vector<float> out_;
    std::vector<uint8_t> pcm_;
};

bool cancelled(const ConvertJob& job) { return job.cancel && job.cancel->load(std::memory_order_relaxed); }

ConvertResult failed(const ConvertJob& job, const QString& reason)
{
    qCWarning(lcProcessing) << "cannot convert" << QString::fromStdString(job.inputPath) << ":" << reason;
    return ConvertResult{false, reason};
}

} // namespace

ConvertResult convertFile(const ConvertJob& job)
{
    try {
        MediaDecoder decoder;
        if (!decoder.open(job.inputPath))
            return failed(job, unreadableReason(job.inputPath));
        const WAVEFORMATEX format = decoder.format();

        const std::atomic<bool>* cancel = job.cancel;
        const std::unique_ptr<SoundWriter> writer =
            makeSoundWriter(job.type, job.outputPath, nullptr, [cancel] { return cancel && cancel->load(); });
        if (!writer->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
            return failed(job, writer->errorString());
        Converter converter(job, format, *writer);

        std::vector<uint8_t> block(MediaDecoder::kBlockBytes);
        const uint8_t silence = format.wBitsPerSample == 8 ? 128 : 0;
        bool any = false;
        int shown = -1;
        for (;;) {
            int filled = 0;
            const MediaDecoder::Fill got = decoder.fill(block.data(), filled);
            // Like the window's load, a damaged part ends the sound where it is.
            if (got != MediaDecoder::Fill::Block)
                break;
            any = true;
            if (filled < MediaDecoder::kBlockBytes)
                std::memset(block.data() + filled, silence, static_cast<size_t>(MediaDecoder::kBlockBytes - filled));
            if (!converter.put(block.data(), MediaDecoder::kBlockBytes))
                return failed(job, writer->errorString());
            if (cancelled(job))
                return ConvertResult{false, QStringLiteral("interrupted")};
            const int percent = static_cast<int>(decoder.readFraction() * 99.0);
            if (job.progress && percent != shown)
                job.progress(shown = percent);
        }
        if (!any)
            return failed(job, QStringLiteral("no sound could be decoded"));
        if (!converter.finish() || !writer->finish())
            return failed(job, writer->errorString());
        if (job.progress)
            job.progress(100);
        return ConvertResult{true, {}};
    } catch (const std::bad_alloc&) {
        return failed(job, QStringLiteral("out of memory"));
    } catch (const std::exception& e) {
        return failed(job, QString::fromLocal8Bit(e.what()));
    }
}
