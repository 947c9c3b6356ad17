#include "audio/ProcessingWorker.h"

#include "audio/JoinedResult.h"
#include "audio/ProcessingFolder.h"
#include "audio/ResultBuffers.h"
#include "audio/SegmentedRun.h"
#include "audio/Stretcher.h"
#include "audio/VocalReducer.h"
#include "audio/WavHeader.h"
#include "audio/WavInFile.h"
#include "platform/LogCategories.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Large stream buffers: the range passes through in blocks of a few kilobytes,
// and one system call per block costs more than the copying.
constexpr size_t kStreamBuffer = 1 << 20;

std::mutex probeLock;
std::function<void(ProcessingStep)> probe;

void probeAt(ProcessingStep step)
{
    std::lock_guard<std::mutex> guard(probeLock);
    if (probe)
        probe(step);
}

// A stopped run stops at the next of these points.
bool stopAt(ProcessingStep step, std::stop_token& stop)
{
    probeAt(step);
    return stop.stop_requested();
}

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Deletes both temporary files when created and again when the run ends,
// however it ends. A delete that fails is ignored.
class TempFiles {
public:
    TempFiles(QString selection, QString result) : selection_(std::move(selection)), result_(std::move(result)) { remove(); }
    ~TempFiles() { remove(); }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

private:
    void remove()
    {
        QFile::remove(selection_);
        QFile::remove(result_);
    }
    QString selection_;
    QString result_;
};

enum class Outcome { Done, Stopped, Failed };

// The range's loaded samples as a WAV file in the stream format.
Outcome writeSelection(const QString& path, const ProcessingJob& job, std::stop_token& stop)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(localPath(path).c_str(), "wb"), &std::fclose);
    if (!file) {
        qCWarning(lcProcessing) << "cannot create" << path << std::strerror(errno);
        return Outcome::Failed;
    }
    std::setvbuf(file.get(), nullptr, _IOFBF, kStreamBuffer);
    if (std::fseek(file.get(), WavHeader::kSize, SEEK_SET) != 0)
        return Outcome::Failed;
    uint64_t length = 0;
    const ChunkList& chunks = *job.sound.chunks;
    const ChunkRange range = chunks.within(job.sound.range);
    for (int i = range.first; i <= range.last; ++i) {
        const CMusicStream* chunk = &chunks.at(i);
        const uint8_t* samples = nullptr;
        {
            std::lock_guard<std::mutex> guard(chunk->lock());
            samples = chunk->loadedSamples();
        }
        const auto size = static_cast<size_t>(chunk->loadedSize());
        if (std::fwrite(samples, 1, size, file.get()) != size) {
            qCWarning(lcProcessing) << "cannot write" << path << std::strerror(errno);
            return Outcome::Failed;
        }
        length += size;
        if (stopAt(ProcessingStep::SelectionChunk, stop))
            return Outcome::Stopped;
    }
    const auto header = WavHeader::forFormat(job.sound.format, static_cast<uint32_t>(length)).bytes();
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()
        || std::fclose(file.release()) != 0) {
        qCWarning(lcProcessing) << "cannot write" << path << std::strerror(errno);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// The stages of a run, made afresh for every segment.
ChainFactory chainFor(const ProcessingJob& job)
{
    return [job](FrameFormat format) {
        std::vector<std::unique_ptr<SoundStage>> stages;
        // The voice comes out before the stretch, so it is taken out of the
        // sound as recorded.
        if (std::unique_ptr<SoundStage> vocals = makeVocalStage(job.vocals, format))
            stages.push_back(std::move(vocals));
        stages.push_back(makeStretcher(job.engine, StretchMode::Offline, format, job.amounts));
        return stages;
    };
}

// The engine from the selection file into the result file, on as many cores
// as the range is long enough for. Errors of the WAV classes and of the
// engine arrive as exceptions.
Outcome runEngine(const QString& selectionPath, const QString& resultPath, const ProcessingJob& job,
                  std::stop_token& stop, SegmentedOutcome& run)
{
    run = runSegments(localPath(selectionPath), localPath(resultPath), chainFor(job), processingThreads(), stop,
                      [] { probeAt(ProcessingStep::EngineBlock); });
    switch (run.kind) {
    case SegmentedOutcome::Done: return Outcome::Done;
    case SegmentedOutcome::Stopped: return Outcome::Stopped;
    case SegmentedOutcome::Failed: break;
    }
    throw std::runtime_error(run.reason);
}

// The result file spread over the range. Everything is read before any chunk
// changes, so a short file, a failed allocation or a close request leaves the
// range exactly as it was.
Outcome readResult(const QString& resultPath, const SegmentPlan& plan, std::vector<SegmentEdges> edges,
                   const ProcessingJob& job, std::stop_token& stop, ResultBuffers* made = nullptr)
{
    JoinedResult in(localPath(resultPath), plan, std::move(edges));
    const ChunkList& chunks = *job.sound.chunks;
    const ChunkRange range = chunks.within(job.sound.range);
    if (in.length() > WavHeader::kMaxDataLength)
        return Outcome::Failed;
    const std::vector<uint32_t> shares = resultShares(static_cast<uint32_t>(in.length()), range.count(), in.header().nBlockAlign);
    if (shares.empty())
        return Outcome::Failed;

    std::vector<std::pair<CMusicStream*, std::vector<uint8_t>>> fresh;
    fresh.reserve(shares.size());
    for (int i = range.first; i <= range.last; ++i) {
        CMusicStream* chunk = &chunks.at(i);
        if (stopAt(ProcessingStep::ResultAllocation, stop))
            return Outcome::Stopped;
        const size_t size = shares[fresh.size()];
        std::vector<uint8_t> samples = made ? made->take(static_cast<int>(fresh.size()), size) : std::vector<uint8_t>(size);
        if (in.readBytes(samples.data(), samples.size()) != samples.size()) {
            qCWarning(lcProcessing) << "result file" << resultPath << "is shorter than its header says";
            return Outcome::Failed;
        }
        fresh.emplace_back(chunk, std::move(samples));
        if (stopAt(ProcessingStep::ResultChunk, stop))
            return Outcome::Stopped;
    }

    const FrameFormat format{job.sound.format.nSamplesPerSec, job.sound.format.nChannels};
    const bool vocalsReduced = job.vocals.percent() > 0 && VocalReducer::changes(format);
    for (auto& [chunk, samples] : fresh) {
        std::lock_guard<std::mutex> guard(chunk->lock());
        chunk->replaceWorkingLocked(std::move(samples), vocalsReduced);
    }
    return Outcome::Done;
}

Outcome process(const ProcessingJob& job, std::stop_token& stop)
{
    const ChunkRange range = job.sound.chunks->within(job.sound.range);
    const uint64_t rangeBytes = static_cast<uint64_t>(range.count()) * CMusicStream::kBlockBytes;
    if (rangeBytes == 0) {
        qCWarning(lcProcessing) << "no chunk in the range" << job.sound.range.first << "..." << job.sound.range.last;
        return Outcome::Failed;
    }

    const QString selectionPath = selectionFilePath(job.tempFolder);
    const QString resultPath = resultFilePath(job.tempFolder);
    // Files of an earlier run of this process go first: they are not room taken.
    TempFiles temp(selectionPath, resultPath);

    const ProcessingRoom room = availableRoom(job.tempFolder);
    // The exact speed counts: a fine percent below a step makes the result
    // longer. Each core runs an engine of its own.
    const ProcessingFit fit = processingFit(rangeBytes, job.amounts, room, job.engine, processingThreads());
    if (fit != ProcessingFit::Fits) {
        qCWarning(lcProcessing) << describe(fit) << "- range" << rangeBytes << "bytes, speed" << job.amounts.speedPercent()
                                << "% about" << estimatedResultBytes(rangeBytes, job.amounts) << "bytes; free disk"
                                << room.disk << "memory" << room.memory << "in" << job.tempFolder;
        return Outcome::Failed;
    }

    // The result's memory is made while the selection is written and the
    // engine works.
    const uint16_t align = std::max<uint16_t>(job.sound.format.nBlockAlign, 1);
    const auto expected = static_cast<uint64_t>(job.amounts.stretchedFrames(static_cast<int64_t>(rangeBytes / align))) * align;
    ResultBuffers made(range.count(), expected, align);
    Outcome step = writeSelection(selectionPath, job, stop);
    if (step != Outcome::Done)
        return step;
    SegmentedOutcome run;
    step = runEngine(selectionPath, resultPath, job, stop, run);
    if (step != Outcome::Done)
        return step;
    return readResult(resultPath, run.plan, std::move(run.edges), job, stop, &made);
}

} // namespace

void setProcessingProbeForTesting(std::function<void(ProcessingStep)> p)
{
    std::lock_guard<std::mutex> guard(probeLock);
    probe = std::move(p);
}

std::vector<uint32_t> resultShares(uint32_t dataLength, int chunkCount, int blockAlign)
{
    if (chunkCount <= 0)
        return {};
    const uint32_t frame = blockAlign > 0 ? static_cast<uint32_t>(blockAlign) : 1u;
    const uint32_t n = static_cast<uint32_t>(chunkCount);
    const uint32_t share = dataLength / n / frame * frame;
    std::vector<uint32_t> shares(n, share);
    shares.back() = dataLength - share * (n - 1);
    return shares;
}

bool spreadResult(const QString& resultPath, const ProcessingJob& job, std::stop_token stop)
{
    try {
        const WavInFile written(localPath(resultPath));
        const int64_t frames = written.header().nBlockAlign ? written.dataLength() / written.header().nBlockAlign : 0;
        std::vector<SegmentEdges> edges(1);
        edges[0].outEnd = frames;
        return readResult(resultPath, wholeFilePlan(frames), std::move(edges), job, stop) == Outcome::Done;
    } catch (const std::exception& e) {
        qCWarning(lcProcessing) << "cannot read" << resultPath << e.what();
        return false;
    }
}

ProcessingResult runProcessing(const ProcessingJob& job, std::stop_token stop)
{
    if (!job.sound.chunks || job.tempFolder.isEmpty())
        return ProcessingResult::Failed;
    // Nothing may leave a worker thread: an exception here would end the program.
    try {
        return process(job, stop) == Outcome::Done ? ProcessingResult::Done : ProcessingResult::Failed;
    } catch (const std::bad_alloc& e) {
        qCWarning(lcProcessing) << "out of memory:" << e.what();
    } catch (const std::exception& e) {
        // A WAV error, the engine refusing the format, a thread or file the system refused.
        qCWarning(lcProcessing) << "processing failed:" << e.what();
    } catch (...) {
        qCWarning(lcProcessing) << "processing failed: unknown exception";
    }
    return ProcessingResult::Failed;
}
