#pragma once
#include <cstdint>
#include <span>

// Says where the voice to reduce is in a stereo sound, one short-time
// spectrum at a time. The vocal stage does the framing, the band, the
// strength and the way back to sound; a separator gives, for each bin of the
// band, the voice in each channel as a weighted sum of the two channels:
//   voice in left  = leftFromLeft  * left + leftFromRight  * right
//   voice in right = rightFromLeft * left + rightFromRight * right
// and the stage takes that out of the channel. The built-in separator
// (CentreSeparator) estimates what both channels share; a trained separation
// model that gives a soft mask per channel plugs in with the cross weights at
// 0 and each channel's mask as its own weight.
class VocalSeparator {
public:
    struct Frame {
        // Bins `first` onwards of each channel's spectrum (bin k lies at
        // k x rate / transform size Hz), not normalized: the real and the
        // imaginary parts in arrays of their own, all of one length.
        int first = 0;
        std::span<const float> leftReal, leftImag, rightReal, rightImag;
    };
    // One weight per bin of the frame for each term of the sums above.
    struct Weights {
        std::span<float> leftFromLeft, leftFromRight, rightFromLeft, rightFromRight;
    };

    virtual ~VocalSeparator() = default;

    // Once, before the first frame: the sound's rate and the transform size.
    virtual void prepare(uint32_t rate, int transformSize) = 0;
    // Frames come in the sound's order, one every half transform.
    virtual void separate(const Frame& frame, const Weights& voice) = 0;
};
