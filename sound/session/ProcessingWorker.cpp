#include "sound/session/ProcessingWorker.h"

#include "sound/base/FullWrite.h"
#include "sound/parallel/JoinedResult.h"
#include "sound/session/ProcessingFolder.h"
#include "sound/chunks/ResultMemory.h"
#include "sound/base/RunInParallel.h"
#include "sound/parallel/SegmentedRun.h"
#include "sound/path/Stretcher.h"
#include "sound/path/stages/VocalReducer.h"
#include "sound/files/WavHeader.h"
#include "sound/files/WavInFile.h"
#include "platform/LogCategories.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace {

// Large stream buffers: the range passes through in blocks of a few kilobytes,
// and one system call per block costs more than the copying.
constexpr size_t kStreamBuffer = 1 << 20;

std::mutex probeLock;
std::function<void(ProcessingStep)> probe;

// Called outside the lock: parts on other threads reach their own steps
// while one waits in the probe.
void probeAt(ProcessingStep step)
{
    std::function<void(ProcessingStep)> p;
    {
        std::lock_guard<std::mutex> guard(probeLock);
        p = probe;
    }
    if (p)
        p(step);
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

// Runs part(p, token) for p in [0, parts), on as many threads. A part that
// fails stops the others; the first exception of any part is raised here
// once all have ended.
Outcome inParts(size_t parts, std::stop_token& stop, const std::function<Outcome(size_t, std::stop_token)>& part)
{
    std::vector<Outcome> outcomes(parts, Outcome::Done);
    std::vector<std::exception_ptr> errors(parts);
    runInParallel(parts, stop, [&](size_t p, std::stop_source& abort) {
        try {
            outcomes[p] = part(p, abort.get_token());
        } catch (...) {
            errors[p] = std::current_exception();
            outcomes[p] = Outcome::Failed;
        }
        if (outcomes[p] == Outcome::Failed)
            abort.request_stop();
    });
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
    for (Outcome o : outcomes)
        if (o == Outcome::Failed)
            return o;
    for (Outcome o : outcomes)
        if (o != Outcome::Done)
            return o;
    return Outcome::Done;
}

// Parts of `count` chunks for inParts: one per core, none smaller than
// kChunksPerPart (a thread for less does not pay).
constexpr size_t kChunksPerPart = 256;
size_t partsFor(size_t count)
{
    return std::clamp<size_t>(count / kChunksPerPart, 1, static_cast<size_t>(std::max(processingThreads(), 1)));
}

// Closes a file descriptor once, however writing ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Chunks [first, end) of the range written at their place in the file, in
// large writes.
Outcome writeSelectionPart(int fd, const QString& path, const ProcessingJob& job, int first, int end,
                           std::stop_token stop)
{
    const ChunkList& chunks = *job.sound.chunks;
    const ChunkRange range = chunks.within(job.sound.range);
    std::vector<uint8_t> buffer;
    buffer.reserve(kStreamBuffer);
    uint64_t offset = WavHeader::kSize + static_cast<uint64_t>(first - range.first) * CMusicStream::kBlockBytes;
    const auto flush = [&] {
        if (!writeFully(fd, buffer.data(), buffer.size(), static_cast<int64_t>(offset))) {
            qCWarning(lcProcessing) << "cannot write" << path << std::strerror(errno);
            return false;
        }
        offset += buffer.size();
        buffer.clear();
        return true;
    };
    for (int i = first; i < end; ++i) {
        const CMusicStream* chunk = &chunks.at(i);
        const uint8_t* samples = nullptr;
        {
            std::lock_guard<std::mutex> guard(chunk->lock());
            samples = chunk->loadedSamples();
        }
        const auto size = static_cast<size_t>(chunk->loadedSize());
        if (buffer.size() + size > kStreamBuffer && !flush())
            return Outcome::Failed;
        buffer.insert(buffer.end(), samples, samples + size);
        if (stopAt(ProcessingStep::SelectionChunk, stop))
            return Outcome::Stopped;
    }
    return flush() ? Outcome::Done : Outcome::Failed;
}

// The range's loaded samples as a WAV file in the stream format, its parts
// written on as many cores as it is long enough for.
Outcome writeSelection(const QString& path, const ProcessingJob& job, std::stop_token& stop)
{
    Descriptor file(::open(localPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        qCWarning(lcProcessing) << "cannot create" << path << std::strerror(errno);
        return Outcome::Failed;
    }
    const ChunkList& chunks = *job.sound.chunks;
    const ChunkRange range = chunks.within(job.sound.range);
    const auto count = static_cast<size_t>(range.count());
    const size_t parts = partsFor(count);
    const Outcome written = inParts(parts, stop, [&](size_t p, std::stop_token token) {
        const int first = range.first + static_cast<int>(count * p / parts);
        const int end = range.first + static_cast<int>(count * (p + 1) / parts);
        return writeSelectionPart(file.get(), path, job, first, end, token);
    });
    if (written != Outcome::Done)
        return written;
    const uint64_t length = static_cast<uint64_t>(count) * CMusicStream::kBlockBytes;
    const auto header = WavHeader::forFormat(job.sound.format, static_cast<uint32_t>(length)).bytes();
    if (!writeFully(file.get(), header.data(), header.size(), 0) || !file.close()) {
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

// Chunks [first, end) of the result read back into `memory` by one reader,
// at `offset`, in large writes.
Outcome readPart(JoinedResult& in, const std::vector<uint32_t>& shares, size_t first, size_t end, uint64_t offset,
                 ResultMemory& memory, std::stop_token stop, const QString& resultPath)
{
    std::vector<uint8_t> buffer;
    buffer.reserve(kStreamBuffer);
    const auto flush = [&] {
        if (!memory.write(offset, buffer.data(), buffer.size())) {
            qCWarning(lcProcessing) << "cannot keep the result in memory:" << std::strerror(errno);
            return false;
        }
        offset += buffer.size();
        buffer.clear();
        return true;
    };
    for (size_t i = first; i < end; ++i) {
        if (stopAt(ProcessingStep::ResultAllocation, stop))
            return Outcome::Stopped;
        if (!buffer.empty() && buffer.size() + shares[i] > kStreamBuffer && !flush())
            return Outcome::Failed;
        const size_t at = buffer.size();
        buffer.resize(at + shares[i]);
        if (in.readBytes(buffer.data() + at, shares[i]) != shares[i]) {
            qCWarning(lcProcessing) << "result file" << resultPath << "is shorter than its header says";
            return Outcome::Failed;
        }
        if (stopAt(ProcessingStep::ResultChunk, stop))
            return Outcome::Stopped;
    }
    return flush() ? Outcome::Done : Outcome::Failed;
}

// The result file spread over the range, read in parts on as many cores as
// the range is long enough for. Everything is read before any chunk
// changes, so a short file, a failed allocation or a close request leaves the
// range exactly as it was.
Outcome readResult(const QString& resultPath, const SegmentPlan& plan, std::vector<SegmentEdges> edges,
                   const ProcessingJob& job, std::stop_token& stop)
{
    JoinedResult in(localPath(resultPath), plan, std::move(edges));
    const ChunkList& chunks = *job.sound.chunks;
    const ChunkRange range = chunks.within(job.sound.range);
    if (in.length() > WavHeader::kMaxDataLength)
        return Outcome::Failed;
    const std::vector<uint32_t> shares = resultShares(static_cast<uint32_t>(in.length()), range.count(), in.header().nBlockAlign);
    if (shares.empty())
        return Outcome::Failed;
    const size_t count = shares.size();
    std::vector<uint64_t> offsets(count + 1, 0);
    for (size_t i = 0; i < count; ++i)
        offsets[i + 1] = offsets[i] + shares[i];
    const std::shared_ptr<ResultMemory> memory = ResultMemory::create(offsets.back());
    if (!memory)
        return Outcome::Failed;

    const size_t parts = partsFor(count);
    const Outcome read = inParts(parts, stop, [&](size_t p, std::stop_token token) {
        const size_t first = count * p / parts;
        const size_t end = count * (p + 1) / parts;
        if (p == 0)
            return readPart(in, shares, first, end, offsets[first], *memory, token, resultPath);
        JoinedResult other(in);
        other.seek(offsets[first]);
        return readPart(other, shares, first, end, offsets[first], *memory, token, resultPath);
    });
    if (read != Outcome::Done)
        return read;
    memory->finish();

    const FrameFormat format{job.sound.format.nSamplesPerSec, job.sound.format.nChannels};
    const bool vocalsReduced = job.vocals.percent() > 0 && VocalReducer::changes(format);
    for (size_t i = 0; i < count; ++i) {
        CMusicStream* chunk = &chunks.at(range.first + static_cast<int>(i));
        SampleBytes samples = memory->slice(offsets[i], shares[i]);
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

    Outcome step = writeSelection(selectionPath, job, stop);
    if (step != Outcome::Done)
        return step;
    SegmentedOutcome run;
    step = runEngine(selectionPath, resultPath, job, stop, run);
    if (step != Outcome::Done)
        return step;
    return readResult(resultPath, run.plan, std::move(run.edges), job, stop);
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
