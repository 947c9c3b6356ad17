#pragma once

namespace soundtouch {
class SoundTouch;
}

// The one place that turns the edit screen's steps into SoundTouch settings,
// so that what the preview plays is what processing writes.
namespace stretch {

// Tempo: 10 percent per step. Pitch: a semitone per step.
float tempoChangePercent(int tempoStep);
float pitchSemitones(int pitchStep);

// Format, steps and the quality settings for a fresh instance.
void configure(soundtouch::SoundTouch& st, unsigned sampleRate, unsigned channels, int tempoStep, int pitchStep);

// New steps for an instance already running; the samples inside it are kept.
void setSteps(soundtouch::SoundTouch& st, int tempoStep, int pitchStep);

} // namespace stretch
