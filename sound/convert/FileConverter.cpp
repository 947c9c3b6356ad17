/*
 * Converts one sound file to another with its length stretched and, if asked, its vocals treated.
 * With one thread, a single path pulls sound from the decoder through the stages into the writer.
 * With more, the decoded sound goes to a temporary WAV file, is stretched there in segments, and a
 * second path feeds the joined result to the writer. Both ways give the sink the output length
 * computed from the decoded frame count, and both end in a ConvertResult, whether the run
 * succeeded, failed or was stopped.
 */
#include "sound/convert/FileConverter.h"

#include "sound/path/DecoderSource.h"
#include "sound/parallel/JoinedResult.h"
#include "sound/base/PcmConvert.h"
#include "sound/parallel/SegmentedRun.h"
#include "sound/path/SoundPath.h"
#include "sound/path/Stretcher.h"
#include "sound/path/stages/VocalReducer.h"
#include "sound/path/WriterSink.h"
#include "platform/LogCategories.h"
#include "platform/MediaDecoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <exception>
#include <new>

namespace {

// The decoder's sound, counted: when it ends, the sink learns the length the
// stretch must give.
class MeasuredSource final : public SoundSource {
public:
    // Holds references only, so the source and the sink must outlive it.
    MeasuredSource(DecoderSource& source, WriterSink& sink, const Stretch& amounts)
        : source_(source), sink_(sink), amounts_(amounts)
    {
    }
    FrameFormat format() const override { return source_.format(); }
    int read(std::span<float> out) override
    {
        const int frames = source_.read(out);
        frames_ += static_cast<uint64_t>(frames);
        // Zero frames mean the end of the sound. The length is set before that end is returned, so
        // the sink knows it by the time the path learns that no more input comes. It cannot be set
        // earlier, because the true frame count is known only now.
        if (frames == 0)
            sink_.setLength(static_cast<uint64_t>(amounts_.stretchedFrames(static_cast<int64_t>(frames_))));
        return frames;
    }
    bool rewind() override
    {
        // The sound is read again from its start, so frames counted so far would otherwise be
        // counted twice and make the output length too long.
        frames_ = 0;
        return source_.rewind();
    }

private:
    DecoderSource& source_;
    WriterSink& sink_;
    const Stretch amounts_;
    uint64_t frames_ = 0;
};

// The joined result of a segmented run as the start of a sound path.
class JoinedSource final : public SoundSource {
public:
    explicit JoinedSource(JoinedResult& result) : result_(result) {}
    FrameFormat format() const override
    {
        const WavHeader& h = result_.header();
        return FrameFormat{h.nSamplesPerSec, h.nChannels};
    }
    int read(std::span<float> out) override
    {
        const WavHeader& h = result_.header();
        const size_t frameBytes = h.nBlockAlign;
        // The span holds interleaved floats: 4096 of them in stereo are 2048 frames, which in
        // 16-bit sound means asking for 8192 bytes.
        const size_t frames = out.size() / std::max<size_t>(h.nChannels, 1);
        bytes_.resize(frames * frameBytes);
        // The division drops an incomplete frame at the end, so only whole frames are converted
        // and counted. Less than one frame gives 0, which ends the sound.
        const size_t got = result_.readBytes(bytes_.data(), bytes_.size()) / frameBytes;
        read_ += got * frameBytes;
        pcm::toFloats(bytes_.data(), h.wBitsPerSample, out.first(got * h.nChannels));
        return static_cast<int>(got);
    }
    // The joined result is read once, front to back; a path that needs a second pass cannot have
    // one from this source.
    bool rewind() override { return false; }
    double readFraction() const
    {
        // An empty result counts as fully read, which also avoids dividing by zero.
        return result_.length() ? static_cast<double>(read_) / static_cast<double>(result_.length()) : 1.0;
    }

private:
    JoinedResult& result_;
    std::vector<uint8_t> bytes_;
    uint64_t read_ = 0;
};

ConvertResult failed(const ConvertJob& job, const QString& reason)
{
    qCWarning(lcProcessing) << "cannot convert" << QString::fromStdString(job.inputPath) << ":" << reason;
    return ConvertResult{false, reason};
}

} // namespace

namespace {

// A stop is also an unsuccessful result, but unlike failed() it logs no warning.
ConvertResult stopped() { return ConvertResult{false, QStringLiteral("interrupted")}; }

// Builds new stages on every call, so chains made for different segments share none of them. The
// vocal stage is left out when makeVocalStage returns null; otherwise it comes before the
// stretcher and works on the sound at its original length.
std::vector<std::unique_ptr<SoundStage>> chainFor(const ConvertJob& job, FrameFormat format)
{
    std::vector<std::unique_ptr<SoundStage>> stages;
    if (std::unique_ptr<SoundStage> vocals = makeVocalStage(job.vocals, format))
        stages.push_back(std::move(vocals));
    stages.push_back(makeStretcher(job.engine, StretchMode::Offline, format, job.amounts));
    return stages;
}

void report(const ConvertJob& job, int& shown, int percent)
{
    // `shown` holds the last percentage passed on, so repeated calls with the same value reach the
    // callback once. Callers start it at -1 to let 0 through.
    if (job.progress && percent != shown)
        job.progress(shown = percent);
}

// On several cores: the decoded sound into a temporary WAV file (a fifth of
// the progress), stretched there in segments (to three fifths), joined and
// saved. The temporary files live in the system's temporary folder and go
// when the conversion ends, however it ends.
ConvertResult convertInSegments(const ConvertJob& job, MediaDecoder& decoder, std::stop_token stop)
{
    const WAVEFORMATEX format = decoder.format();
    // Declared ahead of the writers and readers used below, so it is destroyed after them and the
    // folder is removed last.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/zel-XXXXXX"));
    if (!work.isValid())
        return failed(job, QStringLiteral("no temporary folder: %1").arg(work.errorString()));
    const QString decodedPath = work.filePath(QStringLiteral("decoded.wav"));
    const QString resultPath = work.filePath(QStringLiteral("result.wav"));
    int shown = -1;

    // The output first: a folder that refuses it is said before the work.
    const std::unique_ptr<SoundWriter> writer = makeSoundWriter(job.type, job.outputPath, nullptr, stop);
    if (job.keepTags)
        writer->setTags(decoder.tags());
    if (!writer->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
        return failed(job, writer->errorString());

    // The block limits the life of the copy's writer, sink and path: they are gone before
    // runSegments opens the file by name. Only the frame count is carried out.
    uint64_t decodedFrames = 0;
    {
        DecoderSource decoded(decoder, DecoderSource::LastBlock::AsDecoded);
        const std::unique_ptr<SoundWriter> copy = makeSoundWriter(SaveFormat::Wav, decodedPath);
        if (!copy->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
            return failed(job, copy->errorString());
        WriterSink sink(*copy, format.nChannels, format.wBitsPerSample);
        SoundPath path(decoded, {}, sink);
        path.setBeforeRead([&] { report(job, shown, static_cast<int>(decoded.readFraction() * 20.0)); });
        const PathResult result = path.run(stop);
        if (result.kind == PathResult::Stopped)
            return stopped();
        if (result.kind == PathResult::Failed)
            return failed(job, QString::fromStdString(result.reason));
        decodedFrames = sink.frames();
    }

    // The segments get their stages from the callback, since one chain cannot serve several of
    // them. No progress callback goes in, so the percentage stays at the decoding share, at most
    // 20, until the run returns.
    SegmentedOutcome run = runSegments(QFile::encodeName(decodedPath).toStdString(),
                                       QFile::encodeName(resultPath).toStdString(),
                                       [&job](FrameFormat f) { return chainFor(job, f); }, job.threads, stop);
    if (run.kind == SegmentedOutcome::Stopped)
        return stopped();
    if (run.kind == SegmentedOutcome::Failed)
        return failed(job, QString::fromStdString(run.reason));
    report(job, shown, 60);
    // Nothing below reads the decoded copy, so its disk space is released before the output is
    // written.
    QFile::remove(decodedPath);

    JoinedResult joined(QFile::encodeName(resultPath).toStdString(), run.plan, std::move(run.edges));
    WriterSink sink(*writer, format.nChannels, format.wBitsPerSample);
    // The length comes from the whole decoded sound, not from the joined segments, whose sum may
    // differ slightly after alignment. Here it is known before the path starts, so no
    // MeasuredSource is needed.
    sink.setLength(static_cast<uint64_t>(job.amounts.stretchedFrames(static_cast<int64_t>(decodedFrames))));
    JoinedSource source(joined);
    SoundPath path(source, {}, sink);
    // Halfway through the joined sound this gives 60 + 19 = 79. It reaches 99 at most; 100 is
    // reported only once the path has finished.
    path.setBeforeRead([&] { report(job, shown, 60 + static_cast<int>(source.readFraction() * 39.0)); });
    const PathResult result = path.run(stop);
    if (result.kind == PathResult::Stopped)
        return stopped();
    if (result.kind == PathResult::Failed)
        return failed(job, QString::fromStdString(result.reason));
    report(job, shown, 100);
    return ConvertResult{true, {}};
}

} // namespace

ConvertResult convertFile(const ConvertJob& job, std::stop_token stop)
{
    try {
        MediaDecoder decoder;
        if (const Status opened = decoder.open(job.inputPath); !opened)
            return failed(job, QString::fromStdString(opened.reason()));
        // The opened decoder is handed over unread, and everything below is the single-threaded
        // way.
        if (job.threads > 1)
            return convertInSegments(job, decoder, stop);
        const WAVEFORMATEX format = decoder.format();
        DecoderSource decoded(decoder, DecoderSource::LastBlock::AsDecoded);
        const std::unique_ptr<Stretcher> engine = makeStretcher(job.engine, StretchMode::Offline, decoded.format(), job.amounts);

        const std::unique_ptr<SoundWriter> writer = makeSoundWriter(job.type, job.outputPath, nullptr, stop);
        if (job.keepTags)
            writer->setTags(decoder.tags());
        if (!writer->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
            return failed(job, writer->errorString());
        WriterSink sink(*writer, format.nChannels, format.wBitsPerSample);
        MeasuredSource source(decoded, sink, job.amounts);

        const std::unique_ptr<SoundStage> vocals = makeVocalStage(job.vocals, source.format());
        // The path gets bare pointers; `engine` and `vocals` own the stages and have to live until
        // the run is over. Vocals go in front of the engine, the same order as in chainFor.
        std::vector<SoundStage*> stages{engine.get()};
        if (vocals)
            stages.insert(stages.begin(), vocals.get());
        SoundPath path(source, stages, sink);
        int shown = -1;
        path.setBeforeRead([&] {
            // Reading all the input gives 99, because the stages may still hold sound to be
            // written; 100 follows after a successful run.
            const int percent = static_cast<int>(decoded.readFraction() * 99.0);
            if (job.progress && percent != shown)
                job.progress(shown = percent);
        });
        const PathResult result = path.run(stop);
        if (result.kind == PathResult::Stopped)
            return stopped();
        if (result.kind == PathResult::Failed)
            return failed(job, QString::fromStdString(result.reason));
        if (job.progress)
            job.progress(100);
        // Exceptions thrown by either way of converting end up in the handlers below and become a
        // failed result. bad_alloc has to be caught first, as it is itself a std::exception.
        return ConvertResult{true, {}};
    } catch (const std::bad_alloc&) {
        return failed(job, QStringLiteral("out of memory"));
    } catch (const std::exception& e) {
        return failed(job, QString::fromLocal8Bit(e.what()));
    }
}
