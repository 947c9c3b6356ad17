#pragma once
#include "sound/path/StretchSettings.h"

#include <atomic>

// How the speed trainer raises the speed: from `startPercent`, by
// `stepPercent` after every `passesPerStep` passes of the range, until
// `targetPercent`, where it stays. Percent of the recorded speed.
struct SpeedPlan {
    int startPercent = 70;
    int stepPercent = 5;
    int passesPerStep = 2;
    int targetPercent = 100;

    // What the trainer's dialog offers.
    static constexpr int kSpeedMin = stretch::kSpeedMinPercent;
    static constexpr int kSpeedMax = 300;
    static constexpr int kStepMin = 1;
    static constexpr int kStepMax = 50;
    static constexpr int kPassesMin = 1;
    static constexpr int kPassesMax = 20;

    // Every value within what the dialog offers.
    SpeedPlan within() const;
    bool operator==(const SpeedPlan&) const = default;
};

// Counts the passes of a looping preview and says the speed each pass plays
// at. The plan is set while nothing plays; the playback worker reports the
// end of each pass, and any thread may ask for the speed.
class SpeedTrainer {
public:
    // Starts counting from the first pass.
    void start(const SpeedPlan& plan);
    const SpeedPlan& plan() const { return plan_; }

    // The playback worker: a pass is over and the next begins.
    void passEnded() { ++passes_; }
    int passesDone() const { return passes_.load(); }

    // The speed of the pass now playing: the start, moved by a step toward the
    // target after every `passesPerStep` passes, never beyond the target.
    int speedPercent() const;
    // `amounts` with their speed replaced by the trainer's (pitch kept).
    Stretch apply(const Stretch& amounts) const { return amounts.atSpeed(speedPercent()); }

private:
    SpeedPlan plan_;
    std::atomic<int> passes_{0};
};
