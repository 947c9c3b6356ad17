#pragma once
#include "sound/path/SoundStage.h"
#include "sound/path/StretchSettings.h"

#include <memory>

// A stage that changes tempo and pitch. A live stretcher (the preview) takes
// new amounts while it runs and is heard in them from its next output; an
// offline one takes them only before its first input.
class Stretcher : public SoundStage {
public:
    virtual void setStretch(const Stretch& amounts) = 0;
    virtual Stretch stretch() const = 0;
    double ratio() const override { return 1.0 / stretch().tempoFactor(); }
};

// The engine for a run: `mode` Offline for processing, saving and the
// command line, Live for the preview. Mono and stereo.
std::unique_ptr<Stretcher> makeStretcher(StretchEngine engine, StretchMode mode, FrameFormat format,
                                         const Stretch& amounts);
