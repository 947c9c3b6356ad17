#pragma once
#include "sound/chunks/CMusicStream.h"
#include "sound/chunks/ChunkRange.h"
#include "sound/session/PlaybackState.h"
#include "sound/path/StretchSettings.h"
#include "platform/WaveFormat.h"

#include <atomic>
#include <functional>
#include <stop_token>

// What one playback run needs; the session fills it and keeps every
// pointer valid until runPlayback returns.
struct PlaybackJob {
    PlaybackState* state = nullptr;
    const ChunkList* chunks = nullptr;
    WAVEFORMATEX format;  // the stream format
    // The marked range, read afresh for every chunk: it may change while
    // playback runs.
    std::function<ChunkRange()> range;
    // Called before each chunk of the range is played. Synchronous: returns
    // when the report has been handled or a stop is requested.
    std::function<void(CMusicStream*, std::stop_token)> reportPosition;
    // Called once at the end, after the flag is cleared (posts a redraw).
    std::function<void()> postRedraw;
    // While set, the range starts again after its end with nothing between;
    // read at the end of every pass. Optional.
    const std::atomic<bool>* loop = nullptr;
    // Called when a pass is over and the next one begins, on the worker's
    // thread. In the preview it comes once the engine has been fed as much
    // of the next pass as it holds back (its latency), so that amounts
    // changed then still leave the whole of the last pass in its own.
    // Optional.
    std::function<void()> passEnded;
    // Preview: the range's loaded samples through the stretch engine with
    // the amounts read here as it plays, instead of the working samples.
    bool preview = false;
    std::function<Stretch()> amounts;
    StretchEngine engine = StretchEngine::Standard;
    // Preview of stereo sound: how much of the voice in the middle to reduce
    // (percent), read with the amounts; empty for none.
    std::function<int()> vocalStrength;
};

// The playback worker's body: plays the working samples of the chunks of the
// range, ending a pass after a chunk beyond its end or at the end of the
// list, and the playback after the chunk during which a stop was requested.
// While looping, a pass is followed by the next from the range's start. A
// natural end lets the queued sound play out; a stop silences the device at
// once. Always ends with the playing flag cleared and postRedraw called, also
// when no output device opens (then a single pass runs, silently).
//
// The preview walks the range the same way, reporting the source chunk being
// fed, and plays its loaded samples stretched with the current amounts. A
// change is heard after what the engine and the short device queue already
// hold; a stop is noticed between pieces of a few milliseconds.
// Throws nothing: an exception (a report that cannot be sent for want of
// memory, a library failing) silences the device and ends the playback the
// same way.
void runPlayback(const PlaybackJob& job, std::stop_token stop);

// The preview's device queue: blocks and device buffer sized for a quick
// response to step changes.
int previewDeviceFrames(uint32_t sampleRate);
int previewBlockBytes(const WAVEFORMATEX& format);
