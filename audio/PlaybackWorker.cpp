#include "audio/PlaybackWorker.h"

#include "platform/LogCategories.h"
#include "platform/WaveOutPlayer.h"

#include <exception>
#include <mutex>

namespace {

bool stopRequested(PlaybackState& state)
{
    std::lock_guard<std::mutex> g(state.lock);
    return state.stopRequest;
}

void play(const PlaybackJob& job, WaveOutPlayer& player)
{
    PlaybackState& state = *job.state;
    WAVEFORMATEX format = job.format;
    {
        std::lock_guard<std::mutex> g(state.lock);
        // A starter that claimed the flag already forgot any earlier stop; a
        // stop that came while this thread was starting must still count.
        if (!state.playing) {
            state.playing = true;
            state.stopRequest = false;
        }
        format.nSamplesPerSec = state.sampleRate;
    }

    // Without a device the walk still runs (reports, stop requests) but makes
    // no sound: writes return at once.
    player.open(format);

    bool stopped = false;
    for (const auto& owned : *job.chunks) {
        CMusicStream* chunk = owned.get();
        const int position = chunk->graphPosition();
        if (position >= job.selectionStart->load() && position <= job.selectionEnd->load()) {
            if (job.reportPosition)
                job.reportPosition(chunk);
            // Held until the bytes are in the device blocks, so processing or
            // restore cannot free them under us.
            std::lock_guard<std::mutex> g(chunk->lock());
            player.write(chunk->workingSamples(), static_cast<size_t>(chunk->workingSize()));
        }
        if (position > job.selectionEnd->load())
            break;
        if (stopRequested(state)) {
            stopped = true;
            break;
        }
    }

    // Let the tail be heard unless a stop comes (or came) first.
    if (stopped || !player.drain([&state] { return stopRequested(state); }))
        player.reset();
}

} // namespace

void runPlayback(const PlaybackJob& job)
{
    PlaybackState& state = *job.state;
    {
        // The player goes before the flags are cleared: nothing plays once
        // the window sees playback ended.
        WaveOutPlayer player;
        try {
            play(job, player);
        } catch (const std::exception& e) {
            qCWarning(lcPlayback) << "playback stopped:" << e.what();
            player.reset();
        } catch (...) {
            qCWarning(lcPlayback) << "playback stopped on an exception";
            player.reset();
        }
        player.close();
    }

    {
        std::lock_guard<std::mutex> g(state.lock);
        state.playing = false;
        state.stopRequest = false;
    }
    if (job.postRedraw) {
        try {
            job.postRedraw();
        } catch (const std::exception& e) {
            qCWarning(lcPlayback) << "the end of playback cannot be shown:" << e.what();
        }
    }
}
