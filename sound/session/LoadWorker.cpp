#include "sound/session/LoadWorker.h"

#include "sound/chunks/CMusicStream.h"
#include "sound/session/DecodeAhead.h"
#include "platform/LogCategories.h"
#include "platform/MediaDecoder.h"

#include <QByteArray>

#include <cstring>
#include <exception>
#include <memory>

namespace {

QByteArray nameOf(const std::string& path)
{
    return QByteArray::fromStdString(path);
}

// Logs an exception that ends the work on `path`; `what` says which part.
void logException(const char* what, const std::string& path, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCWarning(lcLoad) << what << nameOf(path) << ":" << e.what();
    } catch (...) {
        qCWarning(lcLoad) << what << nameOf(path) << ": unknown exception";
    }
}

bool load(const std::string& path, LoadTarget& target, std::stop_token& stop)
{
    MediaDecoder decoder;
    if (!decoder.open(path))
        return false;

    const WAVEFORMATEX format = decoder.format();
    auto reader = std::make_unique<DecodeAhead>(decoder);

    target.setStreamFormat(format);
    target.setPlaybackSampleRate(format.nSamplesPerSec);

    // From here on the load is done, whatever happens: a decoding error or
    // running out of memory keeps the chunks read so far.
    const uint8_t silence = format.wBitsPerSample == 8 ? 128 : 0;
    int blocks = 0;
    try {
        for (;;) {
            const DecodeAhead::Block block = reader->next();
            if (block.result == MediaDecoder::Fill::Failed)
                qCWarning(lcLoad) << "loading" << nameOf(path) << "keeps the" << blocks
                                  << "blocks decoded before the failure";
            if (block.result != MediaDecoder::Fill::Block)
                break;
            // Only the last block is short; its tail must not repeat an
            // earlier block's sound.
            if (block.filled < MediaDecoder::kBlockBytes)
                std::memset(block.data + block.filled, silence, static_cast<size_t>(MediaDecoder::kBlockBytes - block.filled));
            target.appendChunk(block.data);
            ++blocks;
            if (stop.stop_requested())
                break;
        }
    } catch (...) {
        logException("loading keeps the blocks read so far of", path, std::current_exception());
    }
    return true;
}

} // namespace

bool loadMultimedia(const std::string& path, LoadTarget& target, std::stop_token stop)
{
    // Anything thrown before the reading starts (no memory for the decoder or
    // its buffers, no lock) is a failed load with no chunks.
    try {
        return load(path, target, stop);
    } catch (...) {
        logException("cannot load", path, std::current_exception());
    }
    return false;
}
