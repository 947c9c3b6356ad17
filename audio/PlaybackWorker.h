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
    // While set, the range starts again after its end with nothing between;
    // read at the end of every pass. Optional.
    const std::atomic<bool>* loop = nullptr;
    // Preview: the range's loaded samples through SoundTouch with the steps
    // read here as it plays, instead of the working samples.
    bool preview = false;
    const std::atomic<int>* tempoStep = nullptr;
    const std::atomic<int>* pitchStep = nullptr;
};

// The playback worker's body: plays the working samples of the chunks between
// the selection bounds (read afresh for every chunk), ending a pass after a
// chunk beyond the end or at the end of the list, and the playback after the
// chunk during which a stop was requested. While looping, a pass is followed
// by the next from the range's start. A natural end lets the queued sound
// play out; a stop silences the device at once. Always ends with playing and
// stop request cleared and postRedraw called, also when no output device
// opens (then a single pass runs, silently).
//
// The preview walks the range the same way, reporting the source chunk being
// fed, and plays its loaded samples stretched with the current steps. A step
// change is heard after what the library and the short device queue already
// hold; a stop is noticed between pieces of a few milliseconds.
// Throws nothing: an exception (a report that cannot be sent for want of
// memory, a library failing) silences the device and ends the playback the
// same way.
void runPlayback(const PlaybackJob& job);

// The preview's device queue: blocks and device buffer sized for a quick
// response to step changes.
int previewDeviceFrames(uint32_t sampleRate);
int previewBlockBytes(const WAVEFORMATEX& format);
