#include "audio/ProcessingWorker.h"

#include "audio/StretchSettings.h"
#include "audio/WavHeader.h"
#include "audio/WavInFile.h"
#include "audio/WavOutFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <SoundTouch.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBufferSamples = 16384;

// Large stream buffers: the range passes through in blocks of a few kilobytes,
// and one system call per block costs more than the copying.
constexpr size_t kStreamBuffer = 1 << 20;

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool isClosing(const ProcessingJob& job)
{
    return job.closing && job.closing->load(std::memory_order_relaxed);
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

// The range's loaded samples as a WAV file in the stream format. Returns the
// number of chunks written; 0 when the file cannot be written.
int writeSelection(const QString& path, const ProcessingJob& job)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(localPath(path).c_str(), "wb"), &std::fclose);
    if (!file)
        return 0;
    std::setvbuf(file.get(), nullptr, _IOFBF, kStreamBuffer);
    if (std::fseek(file.get(), WavHeader::kSize, SEEK_SET) != 0)
        return 0;
    int count = 0;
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
        if (std::fwrite(samples, 1, size, file.get()) != size)
            return 0;
        length += size;
        ++count;
    }
    if (count == 0 || length > 0xFFFFFFFFull - 36)
        return 0;

    WavHeader header;
    header.wFormatTag = job.format.wFormatTag;
    header.nChannels = job.format.nChannels;
    header.nSamplesPerSec = job.format.nSamplesPerSec;
    header.nAvgBytesPerSec = job.format.nAvgBytesPerSec;
    header.nBlockAlign = job.format.nBlockAlign;
    header.wBitsPerSample = job.format.wBitsPerSample;
    header.setDataLength(static_cast<uint32_t>(length));
    const auto image = header.bytes();
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 || std::fwrite(image.data(), 1, image.size(), file.get()) != image.size())
        return 0;
    if (std::fclose(file.release()) != 0)
        return 0;
    return count;
}

// SoundTouch from the selection file into the result file. Errors of the WAV
// classes and of the library arrive as exceptions.
bool runSoundTouch(const QString& selectionPath, const QString& resultPath, const ProcessingJob& job)
{
    WavInFile in(localPath(selectionPath));
    WavOutFile out(localPath(resultPath), in.sampleRate(), in.bitsPerSample(), in.channels());
    // The library takes up to 16 channels; the program handles mono and stereo only.
    if (in.channels() < 1 || in.channels() > 2)
        throw std::runtime_error("unsupported channel count");

    soundtouch::SoundTouch st;
    stretch::configure(st, in.sampleRate(), in.channels(), job.tempoStep, job.pitchStep);

    const int channels = in.channels();
    const unsigned maxFrames = static_cast<unsigned>(kBufferSamples / channels);
    std::vector<float> buffer(kBufferSamples);
    auto drain = [&] {
        for (;;) {
            const unsigned frames = st.receiveSamples(buffer.data(), maxFrames);
            if (frames == 0)
                break;
            out.write(buffer.data(), static_cast<int>(frames) * channels);
        }
    };

    for (;;) {
        if (in.atEnd()) {
            st.flush();
            drain();
            // The last samples reach the disk only here.
            out.close();
            return true;
        }
        const int samples = in.read(buffer.data(), kBufferSamples);
        st.putSamples(buffer.data(), static_cast<unsigned>(samples / channels));
        drain();
        if (isClosing(job))
            return false;
    }
}

// Fresh memory costs a page fault per page on its first touch, which for a
// long range is a good part of the run. The result's buffers are therefore
// made, at about their final size, on the other core while SoundTouch runs.
class ResultBuffers {
public:
    ResultBuffers(int chunks, int tempoStep)
    {
        const uint64_t input = static_cast<uint64_t>(chunks) * CMusicStream::kBlockBytes;
        const uint64_t expected = input * 10 / static_cast<uint64_t>(10 + tempoStep);
        const size_t each = static_cast<size_t>(expected / static_cast<uint64_t>(chunks) * 102 / 100 + 64);
        thread_ = std::thread([this, chunks, each] {
            try {
                buffers_.resize(static_cast<size_t>(chunks));
                for (auto& b : buffers_) {
                    b.resize(each);
                    b.clear();   // keeps the touched capacity
                }
            } catch (const std::bad_alloc&) {
                buffers_.clear();
            }
        });
    }
    ~ResultBuffers()
    {
        if (thread_.joinable())
            thread_.join();
    }
    ResultBuffers(const ResultBuffers&) = delete;
    ResultBuffers& operator=(const ResultBuffers&) = delete;

    std::vector<std::vector<uint8_t>> take()
    {
        thread_.join();
        return std::move(buffers_);
    }

private:
    std::vector<std::vector<uint8_t>> buffers_;
    std::thread thread_;
};

} // namespace

QString processingFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

QString selectionFilePath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral(".1545871-%1.dat").arg(QCoreApplication::applicationPid()));
}

QString resultFilePath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral(".4534155-%1.dat").arg(QCoreApplication::applicationPid()));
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

bool spreadResult(const QString& resultPath, const ProcessingJob& job, std::vector<std::vector<uint8_t>> buffers)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(localPath(resultPath).c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    std::setvbuf(file.get(), nullptr, _IOFBF, kStreamBuffer);
    uint8_t head[WavHeader::kSize];
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head)
        return false;
    const uint32_t dataLength = WavHeader::readU32(head + 40);
    const int frame = WavHeader::readU16(head + 32);

    int count = 0;
    for (const auto& chunk : *job.chunks)
        count += inRange(*chunk, job) ? 1 : 0;
    const std::vector<uint32_t> shares = resultShares(dataLength, count, frame);
    if (shares.empty())
        return false;

    // Everything is read before any chunk changes, so a short file or a close
    // request leaves the range exactly as it was.
    std::vector<std::pair<CMusicStream*, std::vector<uint8_t>>> fresh;
    fresh.reserve(shares.size());
    for (const auto& chunk : *job.chunks) {
        if (inRange(*chunk, job)) {
            std::vector<uint8_t> samples;
            if (fresh.size() < buffers.size())
                samples = std::move(buffers[fresh.size()]);
            samples.resize(shares[fresh.size()]);
            if (!samples.empty() && std::fread(samples.data(), 1, samples.size(), file.get()) != samples.size())
                return false;
            fresh.emplace_back(chunk.get(), std::move(samples));
        }
        if (isClosing(job))
            return false;
    }
    file.reset();

    for (auto& [chunk, samples] : fresh) {
        std::lock_guard<std::mutex> guard(chunk->lock());
        chunk->replaceWorkingLocked(std::move(samples));
    }
    return true;
}

ProcessingResult runProcessing(const ProcessingJob& job)
{
    if (!job.chunks || job.tempFolder.isEmpty())
        return ProcessingResult::Failed;
    const QString selectionPath = selectionFilePath(job.tempFolder);
    const QString resultPath = resultFilePath(job.tempFolder);
    TempFiles temp(selectionPath, resultPath);

    const int chunks = writeSelection(selectionPath, job);
    if (chunks == 0)
        return ProcessingResult::Failed;
    ResultBuffers buffers(chunks, job.tempoStep);
    try {
        if (!runSoundTouch(selectionPath, resultPath, job))
            return ProcessingResult::Failed;
    } catch (const std::exception&) {
        // A WAV error, the library refusing the format, or no memory: the run fails.
        return ProcessingResult::Failed;
    }
    if (isClosing(job))
        return ProcessingResult::Failed;
    return spreadResult(resultPath, job, buffers.take()) ? ProcessingResult::Done : ProcessingResult::Failed;
}
