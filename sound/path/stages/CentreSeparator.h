#pragma once
#include "sound/path/stages/VocalSeparator.h"

// The voice as what both channels share. Lead vocals are mixed to the middle:
// the same sound at the same level and phase in left and right. Each bin is
// taken as L = C + A, R = C + B, with C the middle and A, B what is only in
// one channel; the power the channels share (the real part of their cross
// spectrum) gives C's power, and C is estimated from both channels at once
// (the least-squares estimate for that model), so a voice under a louder
// instrument on one side is taken from the other, cleaner channel.
//
// One spectrum cannot tell a voice under a louder instrument from a part of
// the other side: their cross term then says anything from nothing to all.
// At least half of the weaker channel's power counts as shared, which takes
// the voice out of such bins at the cost of a little of the side parts. No
// bin of either channel comes out louder than it went in. No state between
// frames: each frame's weights depend on that frame alone.
class CentreSeparator final : public VocalSeparator {
public:
    void prepare(uint32_t rate, int transformSize) override;
    void separate(const Frame& frame, const Weights& voice) override;
};
