#include "sound/session/PlaybackWorker.h"

#include "sound/base/PcmConvert.h"
#include "sound/path/SoundPath.h"
#include "sound/path/Stretcher.h"
#include "sound/path/stages/VocalReducer.h"
#include "platform/LogCategories.h"
#include "platform/WaveOutPlayer.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Walks the range chunk by chunk, reading the range afresh at every step and
// reporting each chunk before it is played; pass after pass while looping.
class RangeWalk {
public:
    RangeWalk(const PlaybackJob& job, bool canLoop, std::stop_token stop)
        : job_(job), canLoop_(canLoop), stop_(std::move(stop)), passEnded_(job.passEnded)
    {
    }

    // Called instead of the job's passEnded when a pass is over.
    void setPassEnded(std::function<void()> hook) { passEnded_ = std::move(hook); }

    // The next chunk to play, already reported; nullptr at the end of the
    // last pass or once a stop is requested.
    CMusicStream* next()
    {
        const ChunkList& chunks = *job_.chunks;
        for (;;) {
            if (playing_ >= 0) {
                // A pass ends after a chunk beyond the range's end.
                const int done = std::exchange(playing_, -1);
                if (done > job_.range().last)
                    passOver_ = true;
                else if (stop_.stop_requested())
                    return nullptr;
                else
                    index_ = done + 1;
            }
            if (passOver_ || index_ >= chunks.count()) {
                if (!any_ || !canLoop_ || !job_.loop || !job_.loop->load())
                    return nullptr;
                if (passEnded_)
                    passEnded_();
                index_ = 0;
                any_ = false;
                passOver_ = false;
            }
            const ChunkRange range = job_.range();
            CMusicStream* chunk = &chunks.at(index_);
            if (range.contains(index_)) {
                any_ = true;
                if (job_.reportPosition)
                    job_.reportPosition(chunk, stop_);
                playing_ = index_;
                return chunk;
            }
            if (index_ > range.last) {
                passOver_ = true;
                continue;
            }
            if (stop_.stop_requested())
                return nullptr;
            ++index_;
        }
    }

private:
    const PlaybackJob& job_;
    const bool canLoop_;
    std::stop_token stop_;
    int index_ = 0;
    int playing_ = -1;      // the chunk handed out last, until the next call
    bool any_ = false;      // this pass had a chunk of the range
    bool passOver_ = false;
    std::function<void()> passEnded_;
};

// The preview's source: the walk's chunks, their loaded samples in pieces of
// about 10 ms, so that new amounts and stops are looked at often.
class PreviewSource final : public SoundSource {
public:
    PreviewSource(RangeWalk& walk, const WAVEFORMATEX& format) : walk_(walk), format_(format) {}

    // The end of a pass is told once `delay()` frames of the next one have
    // been read: what the engine still holds of the pass plays out in the
    // amounts it was fed with.
    void tellPassEnds(std::function<void()> passEnded, std::function<int()> delay)
    {
        passEnded_ = std::move(passEnded);
        delay_ = std::move(delay);
        walk_.setPassEnded([this] {
            if (pending_ && passEnded_)
                passEnded_();   // the previous one, before it is forgotten
            pending_ = true;
            sincePass_ = 0;
        });
    }

    FrameFormat format() const override { return {format_.nSamplesPerSec, format_.nChannels}; }

    int read(std::span<float> out) override
    {
        const int frameBytes = format_.nBlockAlign;
        if (!chunk_ || at_ >= size_) {
            chunk_ = walk_.next();
            if (!chunk_)
                return 0;
            at_ = 0;
            size_ = chunk_->loadedSize() / frameBytes * frameBytes;
        }
        const int frames = std::min((size_ - at_) / frameBytes, static_cast<int>(out.size()) / format_.nChannels);
        // Loaded samples never change: read without the chunk lock.
        pcm::toFloats(chunk_->loadedSamples() + at_, format_.wBitsPerSample,
                      out.first(static_cast<size_t>(frames) * format_.nChannels));
        at_ += frames * frameBytes;
        if (pending_ && (sincePass_ += frames) >= (delay_ ? delay_() : 0)) {
            pending_ = false;
            if (passEnded_)
                passEnded_();
        }
        return frames;
    }

private:
    RangeWalk& walk_;
    std::function<void()> passEnded_;
    std::function<int()> delay_;
    bool pending_ = false;
    int64_t sincePass_ = 0;
    const WAVEFORMATEX format_;
    CMusicStream* chunk_ = nullptr;
    int at_ = 0;
    int size_ = 0;
};

// The device as the end of the preview's path, in the stream's own format.
class DeviceSink final : public SoundSink {
public:
    DeviceSink(WaveOutPlayer& player, int bits) : player_(player), bits_(bits) {}

    void write(std::span<const float> frames) override
    {
        bytes_.resize(frames.size() * static_cast<size_t>(bits_ / 8));
        pcm::fromFloats(frames, bits_, bytes_.data());
        player_.write(bytes_.data(), bytes_.size());
    }
    void finish() override {}

private:
    WaveOutPlayer& player_;
    const int bits_;
    std::vector<uint8_t> bytes_;
};

bool supportsPreview(const WAVEFORMATEX& format)
{
    return (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && (format.nChannels == 1 || format.nChannels == 2)
        && format.nSamplesPerSec > 0 && format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8;
}

// Input piece of the preview: about 10 ms.
int previewPieceFrames(uint32_t rate)
{
    return static_cast<int>(std::max<uint32_t>(64, rate / 100));
}

void playPreview(const PlaybackJob& job, const WAVEFORMATEX& format, WaveOutPlayer& player, std::stop_token stop)
{
    if (!player.isOpen() || !supportsPreview(format)) {
        RangeWalk walk(job, false, stop);
        while (walk.next()) {
        }
        return;
    }
    const auto amounts = [&job] { return job.amounts ? job.amounts() : Stretch{}; };
    const auto vocalStrength = [&job] { return job.vocalStrength ? job.vocalStrength() : 0; };
    const FrameFormat frames{format.nSamplesPerSec, format.nChannels};
    const std::unique_ptr<Stretcher> engine = makeStretcher(job.engine, StretchMode::Live, frames, amounts());
    // Stereo sound always passes the vocal stage, so that V is heard at once
    // (faded over the stage's frames) without a new path.
    std::unique_ptr<VocalReducer> vocals;
    std::vector<SoundStage*> stages{engine.get()};
    if (VocalReducer::changes(frames)) {
        vocals = std::make_unique<VocalReducer>(frames, vocalStrength());
        stages.insert(stages.begin(), vocals.get());
    }
    RangeWalk walk(job, true, stop);
    PreviewSource source(walk, format);
    if (job.passEnded)
        source.tellPassEnds(job.passEnded, [&engine] { return engine->latency(); });
    DeviceSink sink(player, format.wBitsPerSample);
    SoundPath path(source, stages, sink);
    // Everything the engine has ready goes to the device before more input.
    path.setBlockValues(previewPieceFrames(format.nSamplesPerSec) * format.nChannels, 4096 * format.nChannels);
    path.setBeforeRead([&] {
        engine->setStretch(amounts());
        if (vocals)
            vocals->setStrength(vocalStrength());
    });
    const PathResult result = path.run(stop);
    if (result.kind == PathResult::Failed)
        throw std::runtime_error(result.reason);
}

void play(const PlaybackJob& job, WaveOutPlayer& player, std::stop_token stop)
{
    PlaybackState& state = *job.state;
    WAVEFORMATEX format = job.format;
    {
        std::lock_guard<std::mutex> g(state.lock);
        state.playing = true;
        format.nSamplesPerSec = state.sampleRate;
    }

    // Without a device the walk still runs (reports, stop requests) but makes
    // no sound: writes return at once.
    if (job.preview) {
        player.open(format, previewBlockBytes(format), previewDeviceFrames(format.nSamplesPerSec));
        playPreview(job, format, player, stop);
    } else {
        player.open(format);
        RangeWalk walk(job, player.isOpen(), stop);
        while (CMusicStream* chunk = walk.next()) {
            // Held until the bytes are in the device blocks, so processing or
            // restore cannot free them under us.
            std::lock_guard<std::mutex> g(chunk->lock());
            player.write(chunk->workingSamples(), static_cast<size_t>(chunk->workingSize()));
        }
    }

    // Let the tail be heard unless a stop comes (or came) first.
    if (stop.stop_requested() || !player.drain([&stop] { return stop.stop_requested(); }))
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

void runPlayback(const PlaybackJob& job, std::stop_token stop)
{
    PlaybackState& state = *job.state;
    {
        // The player goes before the flag is cleared: nothing plays once
        // the window sees playback ended.
        WaveOutPlayer player;
        try {
            play(job, player, stop);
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
    }
    if (job.postRedraw) {
        try {
            job.postRedraw();
        } catch (const std::exception& e) {
            qCWarning(lcPlayback) << "the end of playback cannot be shown:" << e.what();
        }
    }
}
