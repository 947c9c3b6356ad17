#pragma once
#include <cstdint>

namespace soundtouch {
class SoundTouch;
}

// The tempo and pitch steps as the edit screen offers them, and how they set
// up SoundTouch. Everything that changes tempo or pitch uses this (processing,
// the preview, the command line), so what is heard is what is written.
namespace stretch {

constexpr int kTempoMin = -9;   // 10 percent a step
constexpr int kTempoMax = 500;
constexpr int kPitchMin = -60;  // a semitone a step
constexpr int kPitchMax = 60;

float tempoChangePercent(int tempoStep);
float pitchSemitones(int pitchStep);

// Format, steps and the quality settings for a fresh instance.
void configure(soundtouch::SoundTouch& st, uint32_t sampleRate, int channels, int tempoStep, int pitchStep);

// New steps for an instance already running; the samples inside it are kept.
void setSteps(soundtouch::SoundTouch& st, int tempoStep, int pitchStep);

} // namespace stretch
