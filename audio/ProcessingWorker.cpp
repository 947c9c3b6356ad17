#include "audio/ProcessingWorker.h"

#include "audio/StretchSettings.h"
#include "audio/WavHeader.h"
#include "audio/WavInFile.h"
#include "audio/WavOutFile.h"
#include "platform/LogCategories.h"

#include <QFile>
#include <SoundTouch.h>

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

// Samples (not bytes) per library call: the one float buffer of a run.
constexpr int kBufferSamples = 16384;

// Large stream buffers: the range passes through in blocks of a few kilobytes,
// and one system call per block costs more than the copying.
constexpr size_t kStreamBuffer = 1 << 20;

std::mutex probeLock;
std::function<void(ProcessingStep)> probe;

// A closed run stops at the next of these points.
bool stopAt(ProcessingStep step, const ProcessingJob& job)
{
    {
        std::lock_guard<std::mutex> guard(probeLock);
        if (probe)
            probe(step);
    }
    return job.closing && job.closing->load(std::memory_order_relaxed);
}

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool inRange(const CMusicStream& chunk, const ProcessingJob& job)
{
    return job.selectionStart <= chunk.graphPosition() && chunk.graphPosition() <= job.selectionEnd;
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
Outcome writeSelection(const QString& path, const ProcessingJob& job)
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
    for (const auto& chunk : *job.chunks) {
        if (!inRange(*chunk, job))
            continue;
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
        if (stopAt(ProcessingStep::SelectionChunk, job))
            return Outcome::Stopped;
    }
    const auto header = WavHeader::forFormat(job.format, static_cast<uint32_t>(length)).bytes();
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()
        || std::fclose(file.release()) != 0) {
        qCWarning(lcProcessing) << "cannot write" << path << std::strerror(errno);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// SoundTouch from the selection file into the result file. Errors of the WAV
// classes and of the library arrive as exceptions.
Outcome runSoundTouch(const QString& selectionPath, const QString& resultPath, const ProcessingJob& job)
{
    WavInFile in(localPath(selectionPath));
    WavOutFile out(localPath(resultPath), in.sampleRate(), in.bitsPerSample(), in.channels());
    // The library takes up to 16 channels; the program handles mono and stereo only.
    if (in.channels() < 1 || in.channels() > 2)
        throw std::runtime_error("unsupported channel count " + std::to_string(in.channels()));

    soundtouch::SoundTouch st;
    stretch::configure(st, in.sampleRate(), in.channels(), job.tempoStep, job.pitchStep);

    const int channels = in.channels();
    const unsigned maxFrames = static_cast<unsigned>(kBufferSamples / channels);
    std::vector<float> buffer(kBufferSamples);
    // Between blocks the closing flag is looked at; a block at tempo step -9
    // gives ten blocks of output.
    auto drain = [&] {
        for (;;) {
            const unsigned frames = st.receiveSamples(buffer.data(), maxFrames);
            if (frames == 0)
                return true;
            out.write(buffer.data(), static_cast<int>(frames) * channels);
            if (stopAt(ProcessingStep::SoundTouchBlock, job))
                return false;
        }
    };

    for (;;) {
        if (in.atEnd()) {
            st.flush();
            if (!drain())
                return Outcome::Stopped;
            // The last samples reach the disk only here.
            out.close();
            return Outcome::Done;
        }
        const int samples = in.read(buffer.data(), kBufferSamples);
        st.putSamples(buffer.data(), static_cast<unsigned>(samples / channels));
        if (!drain() || stopAt(ProcessingStep::SoundTouchBlock, job))
            return Outcome::Stopped;
    }
}

// The result file spread over the range. Everything is read before any chunk
// changes, so a short file, a failed allocation or a close request leaves the
// range exactly as it was.
Outcome readResult(const QString& resultPath, const ProcessingJob& job)
{
    WavInFile in(localPath(resultPath));
    int count = 0;
    for (const auto& chunk : *job.chunks)
        count += inRange(*chunk, job) ? 1 : 0;
    const std::vector<uint32_t> shares = resultShares(in.dataLength(), count, in.header().nBlockAlign);
    if (shares.empty())
        return Outcome::Failed;

    std::vector<std::pair<CMusicStream*, std::vector<uint8_t>>> fresh;
    fresh.reserve(shares.size());
    for (const auto& chunk : *job.chunks) {
        if (!inRange(*chunk, job))
            continue;
        if (stopAt(ProcessingStep::ResultAllocation, job))
            return Outcome::Stopped;
        std::vector<uint8_t> samples(shares[fresh.size()]);
        if (in.readBytes(samples.data(), samples.size()) != samples.size()) {
            qCWarning(lcProcessing) << "result file" << resultPath << "is shorter than its header says";
            return Outcome::Failed;
        }
        fresh.emplace_back(chunk.get(), std::move(samples));
        if (stopAt(ProcessingStep::ResultChunk, job))
            return Outcome::Stopped;
    }

    for (auto& [chunk, samples] : fresh) {
        std::lock_guard<std::mutex> guard(chunk->lock());
        chunk->replaceWorkingLocked(std::move(samples));
    }
    return Outcome::Done;
}

Outcome process(const ProcessingJob& job)
{
    uint64_t rangeBytes = 0;
    for (const auto& chunk : *job.chunks)
        rangeBytes += inRange(*chunk, job) ? static_cast<uint64_t>(chunk->loadedSize()) : 0;
    if (rangeBytes == 0) {
        qCWarning(lcProcessing) << "no chunk in the range" << job.selectionStart << "..." << job.selectionEnd;
        return Outcome::Failed;
    }

    const QString selectionPath = selectionFilePath(job.tempFolder);
    const QString resultPath = resultFilePath(job.tempFolder);
    // Files of an earlier run of this process go first: they are not room taken.
    TempFiles temp(selectionPath, resultPath);

    const ProcessingRoom room = availableRoom(job.tempFolder);
    const ProcessingFit fit = processingFit(rangeBytes, job.tempoStep, room);
    if (fit != ProcessingFit::Fits) {
        qCWarning(lcProcessing) << describe(fit) << "- range" << rangeBytes << "bytes, tempo step" << job.tempoStep
                                << "about" << estimatedResultBytes(rangeBytes, job.tempoStep) << "bytes; free disk"
                                << room.disk << "memory" << room.memory << "in" << job.tempFolder;
        return Outcome::Failed;
    }

    Outcome step = writeSelection(selectionPath, job);
    if (step != Outcome::Done)
        return step;
    step = runSoundTouch(selectionPath, resultPath, job);
    if (step != Outcome::Done)
        return step;
    return readResult(resultPath, job);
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

bool spreadResult(const QString& resultPath, const ProcessingJob& job)
{
    try {
        return readResult(resultPath, job) == Outcome::Done;
    } catch (const std::exception& e) {
        qCWarning(lcProcessing) << "cannot read" << resultPath << e.what();
        return false;
    }
}

ProcessingResult runProcessing(const ProcessingJob& job)
{
    if (!job.chunks || job.tempFolder.isEmpty())
        return ProcessingResult::Failed;
    // Nothing may leave a worker thread: an exception here would end the program.
    try {
        return process(job) == Outcome::Done ? ProcessingResult::Done : ProcessingResult::Failed;
    } catch (const std::bad_alloc& e) {
        qCWarning(lcProcessing) << "out of memory:" << e.what();
    } catch (const std::exception& e) {
        // A WAV error, the library refusing the format, a thread or file the system refused.
        qCWarning(lcProcessing) << "processing failed:" << e.what();
    } catch (...) {
        qCWarning(lcProcessing) << "processing failed: unknown exception";
    }
    return ProcessingResult::Failed;
}
