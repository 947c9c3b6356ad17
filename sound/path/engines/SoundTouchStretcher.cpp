/*
 * Adapts SoundTouch to the stretch stage interface: put() feeds the library, take() draws finished
 * frames from it, and flush() pushes out the rest at the end of the input. The sound waiting
 * between these calls is held in the library, not here.
 */
#include "sound/path/engines/SoundTouchStretcher.h"

#include <SoundTouch.h>

#include <stdexcept>
#include <string>

SoundTouchStretcher::SoundTouchStretcher(FrameFormat format, const Stretch& amounts)
    : format_(format), amounts_(amounts), st_(std::make_unique<soundtouch::SoundTouch>())
{
    // The library takes up to 16 channels; the program handles mono and stereo only.
    if (format.channels < 1 || format.channels > 2)
        throw std::runtime_error("unsupported channel count " + std::to_string(format.channels));
    // Rate and channels must be known to the library before the first put().
    st_->setSampleRate(format.rate);
    st_->setChannels(static_cast<unsigned>(format.channels));
    st_->setTempoChange(amounts.tempoChangePercent());
    st_->setPitchSemiTones(amounts.pitchSemitones());
    st_->setRateChange(0.0f);
    st_->setSetting(SETTING_USE_QUICKSEEK, 0);
    st_->setSetting(SETTING_USE_AA_FILTER, 1);
}

// Defined here, where SoundTouch is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
SoundTouchStretcher::~SoundTouchStretcher() = default;

int SoundTouchStretcher::latency() const
{
    return st_->getSetting(SETTING_INITIAL_LATENCY);
}

void SoundTouchStretcher::setStretch(const Stretch& amounts)
{
    amounts_ = amounts;
    st_->setTempoChange(amounts.tempoChangePercent());
    st_->setPitchSemiTones(amounts.pitchSemitones());
}

void SoundTouchStretcher::put(std::span<const float> frames)
{
    // The library counts frames, the span single values: 1024 stereo values are 512 frames.
    st_->putSamples(frames.data(), static_cast<unsigned>(frames.size() / static_cast<size_t>(format_.channels)));
}

int SoundTouchStretcher::available() const
{
    return static_cast<int>(st_->numSamples());
}

int SoundTouchStretcher::take(std::span<float> out)
{
    return static_cast<int>(st_->receiveSamples(out.data(), static_cast<unsigned>(out.size() / static_cast<size_t>(format_.channels))));
}

void SoundTouchStretcher::flush()
{
    st_->flush();
}
