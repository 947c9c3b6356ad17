/*
 * Builds a SoundTouchStretcher for every listed engine, either directly or, in live mode, by
 * handing a LiveStretcher the factory that makes them.
 */
#include "audio/LiveStretcher.h"
#include "audio/SoundTouchStretcher.h"
#include "audio/Stretcher.h"

std::unique_ptr<Stretcher> makeStretcher(StretchEngine engine, StretchMode mode, FrameFormat format,
                                         const Stretch& amounts)
{
    switch (engine) {
    case StretchEngine::Standard:
    case StretchEngine::Finer:
    case StretchEngine::FinerFormants:
        break;
    }
    if (mode == StretchMode::Live)
        return std::make_unique<LiveStretcher>(format, amounts, [format](const Stretch& a) {
            // The format is captured by value, so the factory can outlive this call.
            return std::make_unique<SoundTouchStretcher>(format, a);
        });
    return std::make_unique<SoundTouchStretcher>(format, amounts);
}
