#pragma once
#include <cstdint>

// How much tempo and pitch change: the edit screen's steps and, on top of
// them, fine amounts. Everything that stretches (processing, the preview, the
// command line) takes one of these, so what is heard is what is written.
namespace stretch {

constexpr int kTempoMin = -9;   // 10 percent a step
constexpr int kTempoMax = 500;
constexpr int kPitchMin = -60;  // a semitone a step
constexpr int kPitchMax = 60;
// The fine amounts on top of the steps: a percent of speed, five cents a key.
constexpr int kSpeedFineMin = -9;
constexpr int kSpeedFineMax = 9;
constexpr int kCentsFineMin = -95;
constexpr int kCentsFineMax = 95;
// The slowest speed, in percent of the recorded one: that of the slowest
// step. Fine amounts never go below it, so a run never needs more room than
// at step -9.
constexpr int kSpeedMinPercent = 10;
constexpr int kSpeedMaxPercent = 100 + 10 * kTempoMax + kSpeedFineMax;

float tempoChangePercent(int tempoStep);
float pitchSemitones(int pitchStep);

} // namespace stretch

struct Stretch {
    int tempoStep = 0;
    int pitchStep = 0;
    int speedFine = 0;   // percent, added to the tempo step's 10 percent each
    int centsFine = 0;   // cents, added to the pitch step's semitones

    // What SoundTouch is given: the tempo change in percent, the pitch in semitones.
    float tempoChangePercent() const;
    float pitchSemitones() const;
    // Speed (1 = as recorded) and pitch (1 = as recorded) as factors.
    double tempoFactor() const;
    double pitchFactor() const;
    // Frames a run gives for `frames` of input: frames / tempoFactor, rounded.
    int64_t stretchedFrames(int64_t frames) const;
    // The speed in whole percent of the recorded one (100 = as recorded).
    int speedPercent() const { return 100 + 10 * tempoStep + speedFine; }
    // The same amounts at another speed: the step and the fine percent that
    // give `percent` (both of the same sign), e.g. 75 -> step -2, fine -5.
    Stretch atSpeed(int percent) const;
    // No change at all.
    bool neutral() const { return tempoChangePercent() == 0.0f && pitchSemitones() == 0.0f; }

    bool operator==(const Stretch&) const = default;
};

// The stretch engines: SoundTouch (the default) and the finer one, with or
// without keeping the voice's formants.
enum class StretchEngine { Standard, Finer, FinerFormants };

// Offline: one run over a whole sound, exact length. Live: the preview; the
// amounts may change while it runs.
enum class StretchMode { Offline, Live };
