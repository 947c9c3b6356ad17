/*
 * Works the speed out afresh from the clamped plan and the atomic pass count at each call, so no
 * current speed is stored.
 */
#include "sound/session/SpeedTrainer.h"

#include <algorithm>

SpeedPlan SpeedPlan::within() const
{
    SpeedPlan p;
    p.startPercent = std::clamp(startPercent, kSpeedMin, kSpeedMax);
    p.stepPercent = std::clamp(stepPercent, kStepMin, kStepMax);
    // The minimum of 1 keeps speedPercent() from dividing by zero.
    p.passesPerStep = std::clamp(passesPerStep, kPassesMin, kPassesMax);
    p.targetPercent = std::clamp(targetPercent, kSpeedMin, kSpeedMax);
    return p;
}

void SpeedTrainer::start(const SpeedPlan& plan)
{
    plan_ = plan.within();
    passes_ = 0;
}

int SpeedTrainer::speedPercent() const
{
    // Whole steps only: with 70, 5, 2 and 100, passes_ 3 gives 75 and 12 reaches 100.
    const int steps = passes_.load() / plan_.passesPerStep;
    const int start = plan_.startPercent;
    const int target = plan_.targetPercent;
    // A plan that starts above its target slows down toward it.
    const long long moved = static_cast<long long>(steps) * plan_.stepPercent;
    if (start <= target)
        return static_cast<int>(std::min<long long>(start + moved, target));
    return static_cast<int>(std::max<long long>(start - moved, target));
}
