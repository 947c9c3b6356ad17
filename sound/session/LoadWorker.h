#pragma once
#include "platform/WaveFormat.h"

#include <stop_token>
#include <cstdint>
#include <string>

// What the load worker fills. The editing session implements it.
class LoadTarget {
public:
    virtual ~LoadTarget() = default;
    virtual void setStreamFormat(const WAVEFORMATEX& format) = 0;
    // Written under the playback state's lock.
    virtual void setPlaybackSampleRate(uint32_t rate) = 0;
    // One decoded block of kPcmBlockBytes bytes (append chunk).
    virtual void appendChunk(const uint8_t* block) = 0;
};

// Decodes the primary audio track of `path` (a file-system path, its bytes as
// the system has them, which need not be UTF-8) into
// `target`, block by block, looking at the stop token after every block.
// Returns true for a done load (possibly with no chunks), false for a failed one;
// throws nothing: an exception before the reading is a failed load, one during
// it ends the reading with the chunks read so far.
bool loadMultimedia(const std::string& path, LoadTarget& target, std::stop_token stop);
