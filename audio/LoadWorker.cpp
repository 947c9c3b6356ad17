#include "audio/LoadWorker.h"

#include "audio/CMusicStream.h"
#include "platform/MediaDecoder.h"

#include <cstring>
#include <memory>
#include <new>

static_assert(MediaDecoder::kBlockBytes == CMusicStream::kBlockBytes, "a decoded block is one chunk");

bool loadMultimedia(const std::string& path, LoadTarget& target, const std::atomic<bool>& closing)
{
    MediaDecoder decoder;
    if (!decoder.open(path))
        return false;

    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[MediaDecoder::kBlockBytes]);
    if (!block)
        return false;

    const WAVEFORMATEX format = decoder.format();
    target.setStreamFormat(format);
    target.setPlaybackSampleRate(format.nSamplesPerSec);

    // From here on the load is done, whatever happens: a decoding error or
    // running out of memory keeps the chunks read so far.
    const uint8_t silence = format.wBitsPerSample == 8 ? 128 : 0;
    try {
        int filled = 0;
        while (decoder.fill(block.get(), filled) == MediaDecoder::Fill::Block) {
            // Only the last block is short; its tail must not repeat the
            // previous block's sound.
            if (filled < MediaDecoder::kBlockBytes)
                std::memset(block.get() + filled, silence, static_cast<size_t>(MediaDecoder::kBlockBytes - filled));
            target.appendChunk(block.get());
            if (closing.load())
                break;
        }
    } catch (const std::bad_alloc&) {
    }
    return true;
}
