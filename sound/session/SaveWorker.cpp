#include "sound/session/SaveWorker.h"

#include "sound/session/ChunkRangeSource.h"
#include "sound/path/SoundPath.h"
#include "sound/path/stages/VocalReducer.h"
#include "sound/path/WriterSink.h"
#include "platform/LogCategories.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace {

bool anyVocalsReduced(const SoundRange& sound)
{
    const ChunkRange range = sound.chunks->within(sound.range);
    for (int i = range.first; i <= range.last; ++i) {
        const CMusicStream& chunk = sound.chunks->at(i);
        std::lock_guard<std::mutex> guard(chunk.lock());
        if (chunk.vocalsReduced())
            return true;
    }
    return false;
}

bool save(const SaveJob& job, std::stop_token stop)
{
    if (!job.sound.chunks)
        return false;
    const WAVEFORMATEX& format = job.sound.format;
    if ((format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nChannels < 1 || format.nChannels > 2) {
        qCWarning(lcSave) << "cannot encode" << format.nChannels << "channels of" << format.wBitsPerSample
                          << "bits to" << job.savePath;
        return false;
    }
    ChunkRangeSource source(job.sound, ChunkRangeSource::Samples::Working);
    // Without one whole sample frame the file would hold only the encoder's
    // info frame, which players refuse: nothing is written at all.
    if (source.totalBytes() < std::max<uint16_t>(format.nBlockAlign, 1)) {
        qCWarning(lcSave) << "nothing to save in the range to" << job.savePath;
        return false;
    }

    // The encoder threads follow the stop token too, so that closing the
    // window does not wait for the segments in flight.
    const std::unique_ptr<SoundWriter> writer = makeSoundWriter(job.type, job.savePath, job.encoder, stop);
    if (!writer->open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
        return false;
    WriterSink sink(*writer, format.nChannels, format.wBitsPerSample);
    std::unique_ptr<SoundStage> vocals;
    if (job.vocals.percent() > 0 && !anyVocalsReduced(job.sound))
        vocals = makeVocalStage(job.vocals, source.format());
    std::vector<SoundStage*> stages;
    if (vocals)
        stages.push_back(vocals.get());
    SoundPath path(source, stages, sink);
    const PathResult result = path.run(stop);
    if (result.kind == PathResult::Failed)
        qCWarning(lcSave) << "saving" << job.savePath << "failed:" << result.reason.c_str();
    // A writer released unfinished discards its file.
    return result.done();
}

} // namespace

bool runSave(const SaveJob& job, std::stop_token stop)
{
    // Whatever goes wrong (no memory for the buffers, a lock that cannot be
    // taken) is a failed save; the writer has discarded its file by then.
    try {
        return save(job, stop);
    } catch (const std::exception& e) {
        qCWarning(lcSave) << "saving" << job.savePath << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcSave) << "saving" << job.savePath << "failed";
    }
    return false;
}
