/*
 * Turns the steps and fine amounts of a Stretch into percent, semitones, factors and frame counts;
 * the factors build on the percent and semitone methods, while the frame count stays in whole
 * numbers.
 */
#include "sound/path/StretchSettings.h"

#include <cmath>

namespace stretch {

float tempoChangePercent(int tempoStep)
{
    return 10.0f * static_cast<float>(tempoStep);
}

float pitchSemitones(int pitchStep)
{
    return static_cast<float>(pitchStep);
}

} // namespace stretch

float Stretch::tempoChangePercent() const
{
    // Qualified, because the plain name would find this member, which takes no argument.
    return stretch::tempoChangePercent(tempoStep) + static_cast<float>(speedFine);
}

float Stretch::pitchSemitones() const
{
    return stretch::pitchSemitones(pitchStep) + static_cast<float>(centsFine) / 100.0f;
}

double Stretch::tempoFactor() const
{
    return 1.0 + static_cast<double>(tempoChangePercent()) / 100.0;
}

double Stretch::pitchFactor() const
{
    return std::exp2(static_cast<double>(pitchSemitones()) / 12.0);
}

// Pitch is kept and nothing is clamped: 137 gives step 3 and fine 7.
Stretch Stretch::atSpeed(int percent) const
{
    Stretch s = *this;
    const int change = percent - 100;
    s.tempoStep = change / 10;   // toward zero, so the remainder has the change's sign
    s.speedFine = change % 10;
    return s;
}

int64_t Stretch::stretchedFrames(int64_t frames) const
{
    // In whole percent, so that step -1 gives exactly frames x 10 / 9.
    const int64_t percent = 100 + 10 * static_cast<int64_t>(tempoStep) + speedFine;
    // Step -10 without a fine amount would divide by zero.
    if (percent <= 0)
        return 0;
    // Adding half the divisor rounds to nearest: 1000 frames at 150 percent give 100075 / 150 =
    // 667.
    return (frames * 100 + percent / 2) / percent;
}
