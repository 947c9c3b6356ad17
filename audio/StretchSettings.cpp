/*
 * Turns tempo and pitch steps into SoundTouch's percent and semitone values and applies them,
 * either with the full setup of an instance or alone.
 */
#include "audio/StretchSettings.h"

#include <SoundTouch.h>

namespace stretch {

float tempoChangePercent(int tempoStep)
{
    // Step -9 gives -90 percent, a tenth of the speed; -10 would give -100 and leave no tempo.
    return 10.0f * static_cast<float>(tempoStep);
}

float pitchSemitones(int pitchStep)
{
    return static_cast<float>(pitchStep);
}

void configure(soundtouch::SoundTouch& st, uint32_t sampleRate, int channels, int tempoStep, int pitchStep)
{
    st.setSampleRate(sampleRate);
    st.setChannels(static_cast<unsigned>(channels));
    setSteps(st, tempoStep, pitchStep);
    st.setRateChange(0.0f);
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_USE_AA_FILTER, 1);
}

void setSteps(soundtouch::SoundTouch& st, int tempoStep, int pitchStep)
{
    st.setTempoChange(tempoChangePercent(tempoStep));
    st.setPitchSemiTones(pitchSemitones(pitchStep));
}

} // namespace stretch
