#pragma once
#include <cstdint>
#include <mutex>

// The session's playback lock and what it guards: the playing flag and the
// playback sample rate. Shared by the session's thread, the load worker
// (rate) and the playback worker (flag). A stop of playback is a stop
// request to the playback worker's thread.
// Never hold this lock while taking a chunk lock, creating or waiting for a
// worker, or reporting.
struct PlaybackState {
    std::mutex lock;
    bool playing = false;       // guarded by lock
    uint32_t sampleRate = 0;    // guarded by lock

    bool isPlaying()
    {
        std::lock_guard<std::mutex> g(lock);
        return playing;
    }
    void setSampleRate(uint32_t rate)
    {
        std::lock_guard<std::mutex> g(lock);
        sampleRate = rate;
    }
};
