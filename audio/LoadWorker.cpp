#include "audio/LoadWorker.h"

#include "audio/CMusicStream.h"
#include "audio/DecodeAhead.h"
#include "platform/MediaDecoder.h"

#include <cstring>
#include <memory>
#include <new>

bool loadMultimedia(const std::string& path, LoadTarget& target, const std::atomic<bool>& closing)
{
    MediaDecoder decoder;
    if (!decoder.open(path))
        return false;

    const WAVEFORMATEX format = decoder.format();
    std::unique_ptr<DecodeAhead> reader;
    try {
        reader = std::make_unique<DecodeAhead>(decoder);
    } catch (const std::bad_alloc&) {
        return false;
    }

    target.setStreamFormat(format);
    target.setPlaybackSampleRate(format.nSamplesPerSec);

    // From here on the load is done, whatever happens: a decoding error or
    // running out of memory keeps the chunks read so far.
    const uint8_t silence = format.wBitsPerSample == 8 ? 128 : 0;
    try {
        for (;;) {
            const DecodeAhead::Block block = reader->next();
            if (block.result != MediaDecoder::Fill::Block)
                break;
            // Only the last block is short; its tail must not repeat an
            // earlier block's sound.
            if (block.filled < MediaDecoder::kBlockBytes)
                std::memset(block.data + block.filled, silence, static_cast<size_t>(MediaDecoder::kBlockBytes - block.filled));
            target.appendChunk(block.data);
            if (closing.load())
                break;
        }
    } catch (const std::bad_alloc&) {
    }
    return true;
}
