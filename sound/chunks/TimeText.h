#pragma once
#include "sound/chunks/CMusicStream.h"
#include "sound/chunks/ChunkRange.h"
#include "platform/WaveFormat.h"

#include <QString>
#include <cstdint>

// Times of the sound as the edit screen shows them: m:ss.s (minutes not
// capped, tenths cut, not rounded, so a time never reads as 0:60.0).
QString timeText(uint64_t bytes, const WAVEFORMATEX& format);

// Where a range lies in the sound as loaded, and how long it now plays
// (after processing its working samples differ in length). Bytes of the
// stream format. Takes each chunk's lock in turn.
struct RangeBytes {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t playing = 0;
};
RangeBytes rangeBytes(const ChunkList& chunks, ChunkRange range);
