/*
 * Turns the byte blocks of a decoder into float frames in whatever amounts the caller asks for.
 * read() has decodeBlock() append blocks to bytes_ until the request is covered or the sound ends,
 * converts whole frames from the front and moves the rest down for the next call; held_ counts the
 * valid bytes.
 */
#include "sound/path/DecoderSource.h"

#include "sound/base/PcmConvert.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

DecoderSource::DecoderSource(MediaDecoder& decoder, LastBlock last)
    : decoder_(decoder), format_(decoder.format()), last_(last)
{
}

FrameFormat DecoderSource::format() const
{
    return {format_.nSamplesPerSec, format_.nChannels};
}

bool DecoderSource::decodeBlock()
{
    if (ended_)
        return false;
    bytes_.resize(held_ + MediaDecoder::kBlockBytes);
    int filled = 0;
    const MediaDecoder::Fill got = decoder_.fill(bytes_.data() + held_, filled);
    if (got != MediaDecoder::Fill::Block) {
        // Set before the throw, so a read after a failure returns 0 and does not ask the decoder
        // again.
        ended_ = true;
        if (!any_)
            throw std::runtime_error(got == MediaDecoder::Fill::Failed ? decoder_.failure()
                                                                       : std::string("no sound could be decoded"));
        return false;
    }
    any_ = true;
    if (last_ == LastBlock::AsDecoded) {
        held_ += static_cast<size_t>(filled);
        return true;
    }
    // 8-bit WAV samples are unsigned, with their middle at 128.
    const uint8_t silence = format_.wBitsPerSample == 8 ? 128 : 0;
    std::memset(bytes_.data() + held_ + filled, silence, static_cast<size_t>(MediaDecoder::kBlockBytes - filled));
    held_ += MediaDecoder::kBlockBytes;
    return true;
}

int DecoderSource::read(std::span<float> out)
{
    const size_t frameBytes = std::max<size_t>(1, format_.nBlockAlign);
    const size_t channels = std::max<size_t>(1, format_.nChannels);
    const size_t want = out.size() / channels * frameBytes;
    while (held_ < want && decodeBlock()) {
    }
    // Bytes short of a whole frame stay held for the next block; at the end of the sound they are
    // never given out.
    const size_t frames = std::min(held_, want) / frameBytes;
    const size_t used = frames * frameBytes;
    pcm::toFloats(bytes_.data(), format_.wBitsPerSample, out.first(frames * channels));
    std::memmove(bytes_.data(), bytes_.data() + used, held_ - used);
    held_ -= used;
    return static_cast<int>(frames);
}

bool DecoderSource::rewind()
{
    if (!decoder_.rewind())
        return false;
    // Bytes left from the old position would otherwise be heard before the first frame.
    held_ = 0;
    ended_ = false;
    return true;
}
