/*
 * Converts one sound file into another: decoder, length counter, stretch engine and writer sink
 * are joined in a SoundPath, which run() drives until the sound ends, fails or is stopped. The
 * length is not taken as known beforehand, so the source counts frames as they pass and gives the
 * sink the stretched length at the end. Failures and standard exceptions come back as a result
 * with a reason.
 */
#include "audio/FileConverter.h"

#include "audio/DecoderSource.h"
#include "audio/SoundPath.h"
#include "audio/Stretcher.h"
#include "audio/WriterSink.h"
#include "platform/LogCategories.h"
#include "platform/MediaDecoder.h"

#include <exception>
#include <new>

namespace {

// The decoder's sound, counted: when it ends, the sink learns the length the
// stretch must give.
class MeasuredSource final : public SoundSource {
public:
    MeasuredSource(DecoderSource& source, WriterSink& sink, const Stretch& amounts)
        : source_(source), sink_(sink), amounts_(amounts)
    {
    }
    FrameFormat format() const override { return source_.format(); }
    int read(std::span<float> out) override
    {
        const int frames = source_.read(out);
        frames_ += static_cast<uint64_t>(frames);
        // A read of 0 frames marks the end, the first moment at which the total is known.
        if (frames == 0)
            sink_.setLength(static_cast<uint64_t>(amounts_.stretchedFrames(static_cast<int64_t>(frames_))));
        return frames;
    }
    bool rewind() override
    {
        // A second pass counts from zero again; 1000 frames read twice would otherwise give a
        // length for 2000.
        frames_ = 0;
        return source_.rewind();
    }

private:
    DecoderSource& source_;
    WriterSink& sink_;
    const Stretch amounts_;
    uint64_t frames_ = 0;
};

ConvertResult failed(const ConvertJob& job, const QString& reason)
{
    qCWarning(lcProcessing) << "cannot convert" << QString::fromStdString(job.inputPath) << ":" << reason;
    return ConvertResult{false, reason};
}

} // namespace

ConvertResult convertFile(const ConvertJob& job, std::stop_token stop)
{
    try {
        MediaDecoder decoder;
        if (const Status opened = decoder.open(job.inputPath); !opened)
            return failed(job, QString::fromStdString(opened.reason()));
        const WAVEFORMATEX format = decoder.format();
        DecoderSource decoded(decoder, DecoderSource::LastBlock::AsDecoded);
        const std::unique_ptr<Stretcher> engine = makeStretcher(job.engine, StretchMode::Offline, decoded.format(), job.amounts);

        const std::unique_ptr<SoundWriter> writer = makeSoundWriter(job.type, job.outputPath);
        if (job.keepTags)
            writer->setTags(decoder.tags());
        if (!writer->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
            return failed(job, writer->errorString());
        WriterSink sink(*writer, format.nChannels, format.wBitsPerSample);
        MeasuredSource source(decoded, sink, job.amounts);

        SoundPath path(source, {engine.get()}, sink);
        int shown = -1;
        path.setBeforeRead([&] {
            // Scaled to 99 and cut off, so half read gives 49 and all read gives 99; 100 is kept
            // for the finished run below. Starting shown at -1 lets 0 be reported too.
            const int percent = static_cast<int>(decoded.readFraction() * 99.0);
            if (job.progress && percent != shown)
                job.progress(shown = percent);
        });
        const PathResult result = path.run(stop);
        // A stop is not logged as a failure, so it does not go through failed().
        if (result.kind == PathResult::Stopped)
            return ConvertResult{false, QStringLiteral("interrupted")};
        if (result.kind == PathResult::Failed)
            return failed(job, QString::fromStdString(result.reason));
        if (job.progress)
            job.progress(100);
        return ConvertResult{true, {}};
    } catch (const std::bad_alloc&) {
        return failed(job, QStringLiteral("out of memory"));
    } catch (const std::exception& e) {
        return failed(job, QString::fromLocal8Bit(e.what()));
    }
}
