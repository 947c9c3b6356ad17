#include "audio/FileConverter.h"

#include "audio/DecoderSource.h"
#include "audio/SoundPath.h"
#include "audio/Stretcher.h"
#include "audio/VocalReducer.h"
#include "audio/WriterSink.h"
#include "platform/LogCategories.h"
#include "platform/MediaDecoder.h"

#include <exception>
#include <new>

namespace {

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
        DecoderSource source(decoder);
        const std::unique_ptr<Stretcher> engine = makeStretcher(job.engine, StretchMode::Offline, source.format(), job.amounts);

        const std::unique_ptr<SoundWriter> writer = makeSoundWriter(job.type, job.outputPath);
        if (!writer->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
            return failed(job, writer->errorString());
        WriterSink sink(*writer, format.nChannels, format.wBitsPerSample);

        const std::unique_ptr<SoundStage> vocals = makeVocalStage(job.vocals, source.format());
        std::vector<SoundStage*> stages{engine.get()};
        if (vocals)
            stages.insert(stages.begin(), vocals.get());
        SoundPath path(source, stages, sink);
        int shown = -1;
        path.setBeforeRead([&] {
            const int percent = static_cast<int>(source.readFraction() * 99.0);
            if (job.progress && percent != shown)
                job.progress(shown = percent);
        });
        const PathResult result = path.run(stop);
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
