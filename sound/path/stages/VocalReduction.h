#pragma once

// Whether the voice in the middle of a stereo sound is reduced before it is
// stretched, and how much: the window's V, the command line's --vocals.
struct VocalReduction {
    static constexpr int kFull = 100;

    bool on = false;
    int strength = kFull;  // percent: 0 leaves the voice, 100 takes out all the stage can

    // What the stage is given: 0 when off.
    int percent() const { return on ? (strength < 0 ? 0 : strength > kFull ? kFull : strength) : 0; }
    bool operator==(const VocalReduction&) const = default;
};
