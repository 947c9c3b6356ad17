#pragma once
#include <cstdint>

namespace soundtouch {
class SoundTouch;
}

// The tempo and pitch steps as the edit screen offers them, and how they set
// up SoundTouch. Everything that changes tempo or pitch uses this, so the
// window and the command line sound the same.
namespace stretch {

constexpr int kTempoMin = -9;   // 10 percent a step
constexpr int kTempoMax = 500;
constexpr int kPitchMin = -60;  // a semitone a step
constexpr int kPitchMax = 60;

void configure(soundtouch::SoundTouch& st, uint32_t sampleRate, int channels, int tempoStep, int pitchStep);

} // namespace stretch
