/*
 * Turns the sample bytes of a run of chunks into float frames for a sound path. read() gathers
 * bytes in bytes_, converts the whole frames among them and moves the rest to the front. chunk_,
 * offset_ and held_ carry the place from one call to the next, so rewind() has to reset all three.
 * Working samples are copied under the lock of one chunk at a time.
 */
#include "sound/session/ChunkRangeSource.h"

#include "sound/base/PcmConvert.h"

#include <algorithm>
#include <cstring>
#include <mutex>

ChunkRangeSource::ChunkRangeSource(const SoundRange& sound, Samples which)
    : sound_(sound)
    , range_(sound.chunks->within(sound.range))
    , which_(which)
    , bits_(sound.format.wBitsPerSample)
    , frameBytes_(std::max<size_t>(1, sound.format.nBlockAlign))
    , chunk_(range_.first)
{
}

FrameFormat ChunkRangeSource::format() const
{
    return {sound_.format.nSamplesPerSec, sound_.format.nChannels};
}

uint64_t ChunkRangeSource::totalBytes() const
{
    uint64_t total = 0;
    for (int i = range_.first; i <= range_.last; ++i) {
        const CMusicStream& chunk = sound_.chunks->at(i);
        if (which_ == Samples::Loaded) {
            total += static_cast<uint64_t>(chunk.loadedSize());
        } else {
            std::lock_guard<std::mutex> guard(chunk.lock());
            total += static_cast<uint64_t>(std::max(chunk.workingSize(), 0));
        }
    }
    return total;
}

int ChunkRangeSource::read(std::span<float> out)
{
    const size_t channels = std::max<size_t>(1, sound_.format.nChannels);
    const size_t wantFrames = out.size() / channels;
    const size_t wantBytes = wantFrames * frameBytes_;
    bytes_.resize(std::max(bytes_.size(), wantBytes));
    // Whole chunks' bytes until the request is met or the range ends.
    while (held_ < wantBytes && chunk_ <= range_.last) {
        const CMusicStream& chunk = sound_.chunks->at(chunk_);
        const auto copy = [&](const uint8_t* samples, size_t size) {
            // The lock is free between calls, so a working chunk's size is not taken to be the
            // same as last time. With offset_ 600 and a size of 400, the inner min gives 400 - 400
            // = 0 bytes instead of a wrapped size_t, and the chunk counts as done.
            const size_t n = std::min(size - std::min(offset_, size), wantBytes - held_);
            std::memcpy(bytes_.data() + held_, samples + offset_, n);
            held_ += n;
            offset_ += n;
            return offset_ >= size;
        };
        bool done;
        if (which_ == Samples::Loaded) {
            // Loaded samples never change: read without the lock.
            done = copy(chunk.loadedSamples(), static_cast<size_t>(chunk.loadedSize()));
        } else {
            std::lock_guard<std::mutex> guard(chunk.lock());
            done = copy(chunk.workingSamples(), static_cast<size_t>(std::max(chunk.workingSize(), 0)));
        }
        if (done) {
            ++chunk_;
            offset_ = 0;
        }
    }
    // With 4-byte frames and 10 bytes held, 2 frames go out and 2 bytes stay. Bytes are left over
    // only when the range ends inside a frame, since wantBytes is a multiple of the frame size.
    const size_t frames = held_ / frameBytes_;
    const size_t used = frames * frameBytes_;
    pcm::toFloats(bytes_.data(), bits_, out.first(frames * channels));
    std::memmove(bytes_.data(), bytes_.data() + used, held_ - used);
    held_ -= used;
    return static_cast<int>(frames);
}

bool ChunkRangeSource::rewind()
{
    chunk_ = range_.first;
    offset_ = 0;
    held_ = 0;
    return true;
}
