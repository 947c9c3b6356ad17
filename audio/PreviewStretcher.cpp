/*
 * Turns blocks of PCM into floats, runs them through a SoundTouch instance and converts the output
 * back to PCM of the same format. A change of steps starts a second instance primed from the kept
 * input; until the crossfade ends, both are fed the same samples and the output is a mix of the
 * two. The fade advances only as frames are taken, so a caller alternates feeding and taking, and
 * flushes once after the last input.
 */
#include "audio/PreviewStretcher.h"

#include "audio/StretchSettings.h"
#include "audio/WavSamples.h"

#include <SoundTouch.h>

#include <algorithm>

// At 44100 Hz the fade is 882 frames and the history 11025; the floor of 16 frames only counts
// below 800 Hz.
PreviewStretcher::PreviewStretcher(const WAVEFORMATEX& format, int tempoStep, int pitchStep)
    : format_(format)
    , channels_(format.nChannels)
    // 20 ms: short enough to sound like a change, long enough not to click.
    , fadeLength_(std::max<int>(16, static_cast<int>(format.nSamplesPerSec / 50)))
    , tempoStep_(tempoStep)
    , pitchStep_(pitchStep)
    , wantTempo_(tempoStep)
    , wantPitch_(pitchStep)
    // More than the library's own delay (about 0.1 s), so a fresh instance
    // primed with it plays on where the old one is.
    , historyFrames_(static_cast<int>(format.nSamplesPerSec / 4))
{
    current_ = make(tempoStep, pitchStep);
}

// Defined here because the header only declares SoundTouch, and deleting it through unique_ptr
// needs the complete type.
PreviewStretcher::~PreviewStretcher() = default;

bool PreviewStretcher::supports(const WAVEFORMATEX& format)
{
    return (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && (format.nChannels == 1 || format.nChannels == 2)
        && format.nSamplesPerSec > 0 && format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8;
}

std::unique_ptr<soundtouch::SoundTouch> PreviewStretcher::make(int tempoStep, int pitchStep) const
{
    auto st = std::make_unique<soundtouch::SoundTouch>();
    stretch::configure(*st, format_.nSamplesPerSec, channels_, tempoStep, pitchStep);
    return st;
}

void PreviewStretcher::setSteps(int tempoStep, int pitchStep)
{
    wantTempo_ = tempoStep;
    wantPitch_ = pitchStep;
    // During a fade only the wish is stored; take() starts the next fade when this one ends, so of
    // several changes in between only the last is heard.
    if (!fading_)
        startFade();
}

void PreviewStretcher::startFade()
{
    // Also ends the chain of fades: steps moved away and back during a fade need no new instance.
    if (wantTempo_ == tempoStep_ && wantPitch_ == pitchStep_)
        return;
    auto fresh = make(wantTempo_, wantPitch_);
    const auto frames = static_cast<unsigned>(history_.size() / static_cast<size_t>(channels_));
    if (frames > 0) {
        fresh->putSamples(history_.data(), frames);
        // What the history gives was heard already, in the old steps.
        floats_.resize(4096 * static_cast<size_t>(channels_));
        while (fresh->receiveSamples(floats_.data(), 4096) > 0) {
        }
    }
    // The old instance keeps its unread output, which take() mixes under the new sound.
    fading_ = std::move(current_);
    current_ = std::move(fresh);
    tempoStep_ = wantTempo_;
    pitchStep_ = wantPitch_;
    fadeDone_ = 0;
}

void PreviewStretcher::put(const uint8_t* pcm, int frames)
{
    const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    floats_.resize(values);
    if (format_.wBitsPerSample == 8) {
        for (size_t i = 0; i < values; ++i)
            floats_[i] = wavconv::toFloat(wavconv::widen8(pcm[i]));
    } else {
        // Low byte first: 0x34, 0x12 becomes 0x1234.
        for (size_t i = 0; i < values; ++i)
            floats_[i] = wavconv::toFloat(static_cast<short>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    current_->putSamples(floats_.data(), static_cast<unsigned>(frames));
    if (fading_)
        fading_->putSamples(floats_.data(), static_cast<unsigned>(frames));

    history_.insert(history_.end(), floats_.begin(), floats_.end());
    // Counted in floats, not frames: 22050 for 44100 Hz stereo, so trimming waits until more than
    // 44100 are held.
    const size_t keep = static_cast<size_t>(historyFrames_) * static_cast<size_t>(channels_);
    // Trimmed in large steps: one move per many feeds.
    if (history_.size() > 2 * keep)
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(keep));
}

int PreviewStretcher::ready() const
{
    const int now = static_cast<int>(current_->numSamples());
    // After the flush the old sound may end first; it fades from silence then.
    return fading_ && !flushed_ ? std::min(now, static_cast<int>(fading_->numSamples())) : now;
}

int PreviewStretcher::take(std::vector<uint8_t>& out, int maxFrames)
{
    const size_t ch = static_cast<size_t>(channels_);
    if (!fading_) {
        floats_.resize(static_cast<size_t>(maxFrames) * ch);
        const auto frames = static_cast<int>(current_->receiveSamples(floats_.data(), static_cast<unsigned>(maxFrames)));
        toPcm(floats_.data(), static_cast<size_t>(frames) * ch, out);
        return frames;
    }
    // Never runs past the end of the fade: with 800 of 882 frames done, at most 82 are returned
    // even if more are ready.
    const int frames = std::min({maxFrames, ready(), fadeLength_ - fadeDone_});
    floats_.resize(static_cast<size_t>(frames) * ch);
    other_.resize(static_cast<size_t>(frames) * ch);
    current_->receiveSamples(floats_.data(), static_cast<unsigned>(frames));
    const unsigned old = fading_->receiveSamples(other_.data(), static_cast<unsigned>(frames));
    // The old instance can fall short only after a flush; the gap is mixed as silence.
    std::fill(other_.begin() + static_cast<std::ptrdiff_t>(old * ch), other_.end(), 0.0f);
    for (int f = 0; f < frames; ++f) {
        // The weight carries on across calls through fadeDone_, rising from 1/883 to 882/883 for
        // an 882-frame fade.
        const float in = static_cast<float>(fadeDone_ + f + 1) / static_cast<float>(fadeLength_ + 1);
        for (size_t c = 0; c < ch; ++c) {
            float& v = floats_[static_cast<size_t>(f) * ch + c];
            v = in * v + (1.0f - in) * other_[static_cast<size_t>(f) * ch + c];
        }
    }
    toPcm(floats_.data(), static_cast<size_t>(frames) * ch, out);
    fadeDone_ += frames;
    if (fadeDone_ >= fadeLength_) {
        fading_.reset();
        startFade();   // a change that came during the fade
    }
    return frames;
}

void PreviewStretcher::flush()
{
    flushed_ = true;
    current_->flush();
    if (fading_)
        fading_->flush();
}

// Appends to `out`; `count` is in single values, so a stereo frame counts twice.
void PreviewStretcher::toPcm(const float* values, size_t count, std::vector<uint8_t>& out) const
{
    const size_t at = out.size();
    if (format_.wBitsPerSample == 8) {
        out.resize(at + count);
        for (size_t i = 0; i < count; ++i)
            out[at + i] = wavconv::narrow8(wavconv::fromFloat(values[i]));
    } else {
        out.resize(at + 2 * count);
        for (size_t i = 0; i < count; ++i) {
            // Unsigned, so that the shift yields the plain high byte of a negative value: -2 is
            // stored as 0xFE, 0xFF.
            const auto v = static_cast<uint16_t>(wavconv::fromFloat(values[i]));
            out[at + 2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[at + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
}
