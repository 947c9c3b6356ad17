#pragma once
#include <cstdint>
#include <span>

// The sound between the ends of a sound path: interleaved frames of
// `channels` float samples in -1 ... 1 at `rate` frames a second.
struct FrameFormat {
    uint32_t rate = 0;
    int channels = 0;
    bool operator==(const FrameFormat&) const = default;
};

// One step of a sound path (a vocal filter, a stretch engine): blocks of
// frames in, blocks out, in one format. A stage holds no thread and no file;
// the runner around it owns those, and the stop token.
//
// Output is aligned with input: what goes in at frame n comes out at frame
// n x ratio(). A stage that needs look-ahead holds its output back and gives
// the tail at flush(); latency() says how much it holds back. So a runner
// that starts a piece in the middle of a sound (segments) can prime a stage
// with history: put latency() or more frames before the first that counts
// and drop the first history x ratio() frames of output.
class SoundStage {
public:
    virtual ~SoundStage() = default;

    virtual FrameFormat format() const = 0;
    // Output frames per input frame (1 for a filter).
    virtual double ratio() const = 0;
    // Input frames the stage takes before its output catches up with them.
    virtual int latency() const = 0;
    // Whether input frame n comes out at n x ratio() to the frame (an engine
    // that plans the whole length), not only within some milliseconds (one
    // that finds its own splice points). Segments of such a stage need
    // lining up only for the phase of the sound at a join.
    virtual bool keepsTime() const { return false; }

    // Offline engines that must see all input before they process it say so;
    // the runner then reads its source twice, first into study().
    virtual bool studies() const { return false; }
    virtual void study(std::span<const float> /*frames*/, bool /*last*/) {}

    // Takes frames.size() / channels frames.
    virtual void put(std::span<const float> frames) = 0;
    // Frames ready to take.
    virtual int available() const = 0;
    // Moves up to out.size() / channels ready frames into `out`; returns how many.
    virtual int take(std::span<float> out) = 0;
    // No more input: what is held back becomes ready.
    virtual void flush() = 0;
};
