#include "audio/SaveWorker.h"

#include "audio/SaveFormat.h"
#include "platform/LogCategories.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// Unsigned 8-bit PCM to signed 16-bit little-endian: the encoder only takes 16-bit values.
void widen8(const uint8_t* in, size_t n, std::vector<uint8_t>& out)
{
    out.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>((in[i] - 128) * 256);
        out[2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// Bytes of working samples in the range.
uint64_t rangeBytes(const SaveJob& job)
{
    uint64_t total = 0;
    for (const auto& chunk : *job.chunks) {
        const int position = chunk->graphPosition();
        if (position >= job.selectionStart && position <= job.selectionEnd) {
            std::lock_guard<std::mutex> guard(chunk->lock());
            total += static_cast<uint64_t>(std::max(chunk->workingSize(), 0));
        }
    }
    return total;
}

bool save(const SaveJob& job)
{
    if (!job.chunks)
        return false;
    const WAVEFORMATEX& format = job.format;
    const bool eightBit = format.wBitsPerSample == 8;
    if ((!eightBit && format.wBitsPerSample != 16) || format.nChannels < 1 || format.nChannels > 2) {
        qCWarning(lcSave) << "cannot encode" << format.nChannels << "channels of" << format.wBitsPerSample
                          << "bits to" << job.savePath;
        return false;
    }
    // Without one whole sample frame the file would hold only the encoder's
    // info frame, which players refuse: nothing is written at all.
    if (rangeBytes(job) < std::max<uint16_t>(format.nBlockAlign, 1)) {
        qCWarning(lcSave) << "nothing to save in the range to" << job.savePath;
        return false;
    }

    // The encoder threads see the closing flag too, so that closing the
    // window does not wait for the segments in flight.
    const std::atomic<bool>* closing = job.closing;
    const std::unique_ptr<SoundWriter> file = makeSoundWriter(job.type, job.savePath, job.encoder,
                                                              [closing] { return closing && closing->load(); });
    SoundWriter& writer = *file;
    if (!writer.open(makePcmFormat(format.nChannels, format.nSamplesPerSec, 16)))
        return false;

    std::vector<uint8_t> widened;
    for (const auto& chunk : *job.chunks) {
        const int position = chunk->graphPosition();
        if (position >= job.selectionStart && position <= job.selectionEnd) {
            // Nothing replaces working samples during a save; the lock only
            // keeps the access rule of the chunk uniform.
            std::lock_guard<std::mutex> guard(chunk->lock());
            const uint8_t* samples = chunk->workingSamples();
            const size_t size = static_cast<size_t>(std::max(chunk->workingSize(), 0));
            bool ok;
            if (eightBit) {
                widen8(samples, size, widened);
                ok = writer.encode(widened.data(), widened.size());
            } else {
                ok = writer.encode(samples, size);
            }
            if (!ok)
                return false;
        }
        if (job.closing && job.closing->load())
            return false;
    }
    return writer.finish();
}

} // namespace

bool runSave(const SaveJob& job)
{
    // Whatever goes wrong (no memory for the buffers, a lock that cannot be
    // taken) is a failed save; the writer has discarded its file by then.
    try {
        return save(job);
    } catch (const std::exception& e) {
        qCWarning(lcSave) << "saving" << job.savePath << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcSave) << "saving" << job.savePath << "failed";
    }
    return false;
}
