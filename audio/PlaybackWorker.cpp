#include "audio/PlaybackWorker.h"

#include "audio/PreviewStretcher.h"
#include "platform/LogCategories.h"
#include "platform/WaveOutPlayer.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace {

bool stopRequested(PlaybackState& state)
{
    std::lock_guard<std::mutex> g(state.lock);
    return state.stopRequest;
}

bool looping(const PlaybackJob& job)
{
    return job.loop && job.loop->load();
}

// One pass over the range; `play` gets each chunk in it and returns false to
// stop. Returns false when stopped, and tells whether the range had a chunk.
template <typename Play>
bool walkPass(const PlaybackJob& job, bool& any, Play&& play)
{
    for (const auto& owned : *job.chunks) {
        CMusicStream* chunk = owned.get();
        const int position = chunk->graphPosition();
        if (position >= job.selectionStart->load() && position <= job.selectionEnd->load()) {
            any = true;
            if (job.reportPosition)
                job.reportPosition(chunk);
            if (!play(chunk))
                return false;
        }
        if (position > job.selectionEnd->load())
            break;
        if (stopRequested(*job.state))
            return false;
    }
    return true;
}

// Passes until the end of a pass finds the loop off (or the range empty).
// Returns false when stopped.
template <typename Play>
bool walkPasses(const PlaybackJob& job, bool canLoop, Play&& play)
{
    for (;;) {
        bool any = false;
        if (!walkPass(job, any, play))
            return false;
        if (!any || !canLoop || !looping(job))
            return true;
    }
}

// Input piece of the preview: about 10 ms, so that steps and stops are
// looked at often.
int previewPieceFrames(uint32_t rate)
{
    return static_cast<int>(std::max<uint32_t>(64, rate / 100));
}

bool playPreview(const PlaybackJob& job, const WAVEFORMATEX& format, WaveOutPlayer& player)
{
    PlaybackState& state = *job.state;
    const int tempo = job.tempoStep ? job.tempoStep->load() : 0;
    const int pitch = job.pitchStep ? job.pitchStep->load() : 0;
    if (!player.isOpen() || !PreviewStretcher::supports(format))
        return walkPasses(job, false, [](CMusicStream*) { return true; });

    PreviewStretcher stretcher(format, tempo, pitch);
    const int frameBytes = format.nBlockAlign;
    const int pieceBytes = previewPieceFrames(format.nSamplesPerSec) * frameBytes;
    std::vector<uint8_t> out;
    // Everything the library has ready goes to the device before more input.
    auto playReady = [&](bool flush) {
        if (flush)
            stretcher.flush();
        while (stretcher.ready() > 0) {
            out.clear();
            stretcher.take(out, 4096);
            player.write(out.data(), out.size());
        }
    };
    const bool ended = walkPasses(job, true, [&](CMusicStream* chunk) {
        // Loaded samples never change: read without the chunk lock.
        const uint8_t* samples = chunk->loadedSamples();
        const int size = chunk->loadedSize() / frameBytes * frameBytes;
        for (int at = 0; at < size; at += pieceBytes) {
            stretcher.setSteps(job.tempoStep ? job.tempoStep->load() : 0, job.pitchStep ? job.pitchStep->load() : 0);
            const int n = std::min(pieceBytes, size - at);
            stretcher.put(samples + at, n / frameBytes);
            playReady(false);
            if (stopRequested(state))
                return false;
        }
        return true;
    });
    if (ended)
        playReady(true);
    return ended;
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
    bool stopped = false;
    if (job.preview) {
        player.open(format, previewBlockBytes(format), previewDeviceFrames(format.nSamplesPerSec));
        stopped = !playPreview(job, format, player);
    } else {
        player.open(format);
        stopped = !walkPasses(job, player.isOpen(), [&player](CMusicStream* chunk) {
            // Held until the bytes are in the device blocks, so processing or
            // restore cannot free them under us.
            std::lock_guard<std::mutex> g(chunk->lock());
            player.write(chunk->workingSamples(), static_cast<size_t>(chunk->workingSize()));
            return true;
        });
    }

    // Let the tail be heard unless a stop comes (or came) first.
    if (stopped || !player.drain([&state] { return stopRequested(state); }))
        player.reset();
}

} // namespace

int previewDeviceFrames(uint32_t sampleRate)
{
    // The largest power of two within 25 ms.
    int frames = 64;
    while (static_cast<uint32_t>(frames) * 2 * 40 <= sampleRate && frames < 4096)
        frames *= 2;
    return frames;
}

int previewBlockBytes(const WAVEFORMATEX& format)
{
    return 2 * previewDeviceFrames(format.nSamplesPerSec) * std::max<int>(1, format.nBlockAlign);
}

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
