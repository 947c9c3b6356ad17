#pragma once
#include "sound/chunks/CMusicStream.h"
#include "sound/chunks/ChunkRange.h"
#include "platform/WaveFormat.h"

// The marked part of the loaded sound, as a worker that processes or saves
// it gets it: the chunks (which do not change while it runs), their format
// and the range.
struct SoundRange {
    const ChunkList* chunks = nullptr;
    WAVEFORMATEX format{};
    ChunkRange range;
};
