#pragma once
#include "sound/path/SoundStage.h"
#include "sound/path/stages/VocalReduction.h"
#include "sound/path/stages/VocalSeparator.h"

#include <memory>
#include <vector>

class FourierTransform;

// The voice in the middle of a stereo sound reduced, as a stage before the
// stretcher. A short-time transform (frames of about 46 ms, half overlapping,
// sine windows) gives each frame's spectrum; a separator says how much of
// each bin is voice; in a band of about 120 Hz ... 9 kHz, with smooth edges,
// that voice is taken out of each channel in proportion to the strength, and
// the frames are added back together. Bass, the highest parts and everything
// panned to a side stay, and so does the stereo picture.
//
// The output is aligned with the input (the stage holds back half a frame and
// gives it at flush) and does not depend on how the input is cut into
// blocks. Each output frame depends only on the input within one transform
// frame before and after it. A runner that starts in the middle of a sound
// and primes the stage with latency() frames of history gets, after them,
// the output of a run from the start: bit for bit when its start lies a
// multiple of latency() from the sound's start; elsewhere the frames fall
// differently and what is left of the voice differs (about 20 ... 30 dB
// below the sound), as a stretcher's splices do.
// Mono sound passes unchanged, without delay.
class VocalReducer final : public SoundStage {
public:
    // strengthPercent 0 ... 100; a separator of nullptr takes the centre.
    VocalReducer(FrameFormat format, int strengthPercent, std::unique_ptr<VocalSeparator> separator = {});
    ~VocalReducer() override;

    FrameFormat format() const override { return format_; }
    double ratio() const override { return 1.0; }
    int latency() const override;

    void put(std::span<const float> frames) override;
    int available() const override;
    int take(std::span<float> out) override;
    void flush() override;

    // Heard from the next transform frame on; the frames' overlap fades it in.
    void setStrength(int percent);
    int strength() const { return strength_; }

    // Whether the stage can change this format's sound at all (stereo).
    static bool changes(FrameFormat format) { return format.channels == 2; }
    // Transform frame for a rate: about 46 ms, a power of two.
    static int frameSizeFor(uint32_t rate);
    // The band's weight (0 ... 1) at a frequency.
    static float bandWeight(double hz);

private:
    void processFrame();
    void release(const float* frames, int count);

    FrameFormat format_;
    int strength_;
    std::unique_ptr<VocalSeparator> separator_;
    std::unique_ptr<FourierTransform> transform_;
    int size_ = 0;              // transform frame
    int hop_ = 0;               // size_ / 2
    int first_ = 0, last_ = 0;  // bins with a band weight
    // Sine windows, each value twice (left, right): analysis, synthesis (with
    // the transform's scale) and their product.
    std::vector<float> analysis_, synthesis_, both_;
    std::vector<float> band_;   // weight per bin
    // Interleaved: the two halves of the next frame (fill_ frames of the
    // later one are in), the second half of the last frame's output, and
    // the output of a frame.
    std::vector<float> earlier_, later_, tail_, out_;
    int fill_ = 0;
    // The band's bins of each channel: real and imaginary parts.
    std::vector<float> leftReal_, leftImag_, rightReal_, rightImag_;
    std::vector<float> reach_;  // strength times band weight, per bin of the band
    std::vector<float> mirror_; // the band's mirror bins, upwards
    std::vector<float> weights_[4];
    std::vector<float> ready_;  // interleaved, from readAt_
    size_t readAt_ = 0;
    int toDrop_ = 0;            // output frames before the first input frame
    int64_t framesIn_ = 0;
    int64_t framesOut_ = 0;     // made ready so far
    bool flushed_ = false;
};

// The stage for a run: nullptr when the reduction is off or the sound is not
// stereo (nothing to do), else a VocalReducer.
std::unique_ptr<SoundStage> makeVocalStage(const VocalReduction& vocals, FrameFormat format);
