#pragma once
#include "sound/chunks/ChunkRange.h"
#include "sound/chunks/SampleBytes.h"
#include "platform/WaveFormat.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One block (kPcmBlockBytes) of decoded PCM: the loaded samples (as decoded, never
// changed), the working samples (what playback and export use; replaced by
// processing, reset by restore), its index in the sound and its waveform bars.
//
// Threads: everything but the working samples, working size and the changed
// and vocals-reduced flags is written once by the constructor and read freely
// afterwards. Those are guarded by lock(); hold it to read or replace them.
class CMusicStream {
public:
    static constexpr int kBlockBytes = kPcmBlockBytes;
    static constexpr int kThumbWidth = 60;
    static constexpr int kThumbHeight = 100;

    // Copies the block; computes the thumbnail bars with the reading that
    // suits the format (16-bit or 8-bit; anything else stays empty).
    CMusicStream(int chunkIndex, const uint8_t* block, const WAVEFORMATEX& format);
    CMusicStream(const CMusicStream&) = delete;
    CMusicStream& operator=(const CMusicStream&) = delete;

    int chunkIndex() const { return chunkIndex_; }
    const uint8_t* loadedSamples() const { return loaded_.get(); }
    int loadedSize() const { return kBlockBytes; }

    std::mutex& lock() const { return lock_; }
    // Call with lock() held.
    const uint8_t* workingSamples() const { return workingIsLoaded_ || working_.empty() ? loaded_.get() : working_.data(); }
    int workingSize() const { return workingIsLoaded_ ? kBlockBytes : static_cast<int>(working_.size()); }
    bool changed() const { return changed_; }
    // Whether the voice in the middle was reduced in the working samples.
    bool vocalsReduced() const { return vocalsReduced_; }
    // Call with lock() held: the processed sound becomes the working samples.
    void replaceWorkingLocked(SampleBytes samples, bool vocalsReduced = false);

    // Working samples back to the loaded ones, changed and vocals-reduced flags
    // cleared; takes the lock.
    void restore();

    // Bar height (0..100) of each of the 60 thumbnail columns (of 100 rows).
    const std::array<uint8_t, kThumbWidth>& barHeights() const { return bars_; }

    // The two readings, exposed for tests.
    static std::array<uint8_t, kThumbWidth> bars16(const uint8_t* block);
    static std::array<uint8_t, kThumbWidth> bars8(const uint8_t* block);

private:
    const int chunkIndex_;
    std::unique_ptr<uint8_t[]> loaded_;
    // Empty while the working samples are the loaded ones (saves a copy).
    SampleBytes working_;
    bool workingIsLoaded_ = true;
    bool changed_ = false;
    bool vocalsReduced_ = false;
    std::array<uint8_t, kThumbWidth> bars_{};
    mutable std::mutex lock_;
};

// The decoded sound: chunks in order, chunk i at index i.
// No lock of its own: it is appended to only by the load worker while the
// load runs (nothing else does then), and freed only when no worker runs.
class ChunkList {
public:
    bool empty() const { return chunks_.empty(); }
    int count() const { return static_cast<int>(chunks_.size()); }
    CMusicStream& at(int i) const { return *chunks_[static_cast<size_t>(i)]; }
    CMusicStream* first() const { return chunks_.empty() ? nullptr : chunks_.front().get(); }
    CMusicStream* last() const { return chunks_.empty() ? nullptr : chunks_.back().get(); }

    // The part of `range` that lies in the list.
    ChunkRange within(ChunkRange range) const { return {std::max(range.first, 0), std::min(range.last, count() - 1)}; }

    void append(std::unique_ptr<CMusicStream> chunk) { chunks_.push_back(std::move(chunk)); }
    void freeAll() { chunks_.clear(); }

    auto begin() const { return chunks_.begin(); }
    auto end() const { return chunks_.end(); }

private:
    std::vector<std::unique_ptr<CMusicStream>> chunks_;
};
