#pragma once
#include "sound/path/SoundPath.h"
#include "sound/chunks/SoundRange.h"

#include <cstdint>
#include <vector>

// The chunks of a range as the start of a sound path: their working samples
// (what playback and saving use) or their loaded ones, as one continuous
// stream in list order. A chunk's share need not end on a whole frame; the
// bytes of a split frame are joined across chunks.
class ChunkRangeSource final : public SoundSource {
public:
    enum class Samples { Working, Loaded };

    ChunkRangeSource(const SoundRange& sound, Samples which);

    FrameFormat format() const override;
    int read(std::span<float> out) override;
    bool rewind() override;

    // Bytes of samples in the range (working samples: under each chunk's lock).
    uint64_t totalBytes() const;

private:
    const SoundRange sound_;
    const ChunkRange range_;
    const Samples which_;
    const int bits_;
    const size_t frameBytes_;
    int chunk_;             // next chunk to read
    size_t offset_ = 0;     // bytes of it already read
    std::vector<uint8_t> bytes_;
    size_t held_ = 0;       // bytes in bytes_ not yet turned into frames
};
