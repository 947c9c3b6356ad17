#include "audio/StretchSettings.h"

#include <SoundTouch.h>

namespace stretch {

void configure(soundtouch::SoundTouch& st, uint32_t sampleRate, int channels, int tempoStep, int pitchStep)
{
    st.setSampleRate(sampleRate);
    st.setChannels(static_cast<unsigned>(channels));
    st.setTempoChange(10.0f * static_cast<float>(tempoStep));
    st.setPitchSemiTones(static_cast<float>(pitchStep));
    st.setRateChange(0.0f);
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_USE_AA_FILTER, 1);
}

} // namespace stretch
