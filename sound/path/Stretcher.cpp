/*
 * Chooses the engine for a run and returns it behind the common Stretcher interface.
 */
#include "sound/path/engines/LiveStretcher.h"
#include "sound/path/engines/RubberBandStretcher.h"
#include "sound/path/engines/SoundTouchStretcher.h"
#include "sound/path/Stretcher.h"

std::unique_ptr<Stretcher> makeStretcher(StretchEngine engine, StretchMode mode, FrameFormat format,
                                         const Stretch& amounts)
{
    switch (engine) {
    // Leaves the switch for the choice by mode below; the finer cases return from inside it.
    case StretchEngine::Standard:
        break;
    case StretchEngine::Finer:
    case StretchEngine::FinerFormants:
        // Takes new amounts while it runs: no crossfading wrapper for the preview.
        return std::make_unique<RubberBandStretcher>(format, amounts, mode, engine == StretchEngine::FinerFormants);
    }
    if (mode == StretchMode::Live)
        return std::make_unique<LiveStretcher>(format, amounts, [format](const Stretch& a) {
            // `format` is captured by value because LiveStretcher keeps this factory and calls it
            // again for later changes.
            return std::make_unique<SoundTouchStretcher>(format, a);
        });
    return std::make_unique<SoundTouchStretcher>(format, amounts);
}
