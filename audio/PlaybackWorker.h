#pragma once
#include "audio/CMusicStream.h"
#include "audio/PlaybackState.h"
#include "platform/WaveFormat.h"

#include <atomic>
#include <functional>

// What one playback run needs; the session fills it and keeps every
// pointer valid until runPlayback returns.
struct PlaybackJob {
    PlaybackState* state = nullptr;
    const ChunkList* chunks = nullptr;
    WAVEFORMATEX format;  // the stream format
    // Graph positions of the marked range, written on the session's thread.
    const std::atomic<int>* selectionStart = nullptr;
    const std::atomic<int>* selectionEnd = nullptr;
    // Called before each chunk of the range is played. Synchronous: returns
    // when the report has been handled or the session is stopping.
    std::function<void(CMusicStream*)> reportPosition;
    // Called once at the end, after the flags are cleared (posts a redraw).
    std::function<void()> postRedraw;
};

// The playback worker's body: plays the working samples of the chunks between
// the selection bounds (read afresh for every chunk), ending after a chunk
// beyond the end, at the end of the list, or after the chunk during which a
// stop was requested. A natural end lets the queued sound play out; a stop
// silences the device at once. Always ends with playing and stop request
// cleared and postRedraw called, also when no output device opens. Throws
// nothing: an exception (a report that cannot be sent for want of memory)
// silences the device and ends the playback the same way.
void runPlayback(const PlaybackJob& job);
