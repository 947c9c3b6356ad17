/*
 * Turns byte counts into clock text and sums up where a range of chunks lies and how long it
 * plays.
 */
#include "sound/chunks/TimeText.h"

#include <mutex>

QString timeText(uint64_t bytes, const WAVEFORMATEX& format)
{
    const uint64_t perSecond = static_cast<uint64_t>(format.nSamplesPerSec) * format.nBlockAlign;
    // At 176400 bytes per second, 10804500 bytes are 612 tenths, shown as 1:01.2. A format without
    // a rate gives 0:00.0.
    const uint64_t tenths = perSecond == 0 ? 0 : bytes * 10 / perSecond;
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

RangeBytes rangeBytes(const ChunkList& chunks, ChunkRange range)
{
    RangeBytes r;
    bool first = true;
    for (const auto& chunk : chunks) {
        if (!range.contains(chunk->chunkIndex()))
            continue;
        const uint64_t at = static_cast<uint64_t>(chunk->chunkIndex()) * CMusicStream::kBlockBytes;
        // The list is in index order, so the first match sets the start and the last one the end;
        // no match leaves zeros.
        if (first)
            r.start = at;
        first = false;
        r.end = at + static_cast<uint64_t>(chunk->loadedSize());
        std::lock_guard<std::mutex> g(chunk->lock());
        r.playing += static_cast<uint64_t>(chunk->workingSize());
    }
    return r;
}
