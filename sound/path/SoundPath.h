#pragma once
#include "sound/path/SoundStage.h"

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

// Where a sound path's sound comes from: the selection file, the loaded
// chunks of a range, a decoder. Failures are thrown (std::exception, with the
// library's or the system's own text); the runner turns them into its result.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual FrameFormat format() const = 0;
    // Fills `out` with up to out.size() / channels frames; 0 at the end.
    virtual int read(std::span<float> out) = 0;
    // Back to the first frame, for engines that study all input first.
    // False when the source cannot go back.
    virtual bool rewind() { return false; }
};

// Where it goes: the result file, the device, an encoder. Throws like a source.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void write(std::span<const float> frames) = 0;
    // After the last write of a run that was not stopped.
    virtual void finish() = 0;
};

struct PathResult {
    enum Kind { Done, Stopped, Failed } kind = Failed;
    std::string reason;  // why it failed
    bool done() const { return kind == Done; }
};

// One run of sound from a source through stages into a sink, in blocks, on
// the caller's thread: read a block, pass it through every stage, move all
// that comes out into the sink, and again; at the end flush the stages in
// order. Processing, the preview, saving and the command line are this with
// different ends.
class SoundPath {
public:
    SoundPath(SoundSource& source, std::vector<SoundStage*> stages, SoundSink& sink);

    // Values (not frames) read at a time and taken from the last stage at a
    // time; by default 16384 each, as processing has always fed its engine.
    void setBlockValues(int readValues, int takeValues);
    // Called before each read (the preview sets new amounts there).
    void setBeforeRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }
    // Called after each block read and passed on and after each block moved
    // into the sink, just before the stop token is looked at (tests stand
    // in for a closing window or a failure there).
    void setCheckpoint(std::function<void()> hook) { checkpoint_ = std::move(hook); }

    // Throws nothing: a failure of any end or stage is a Failed result with
    // its text, a stop request a Stopped one (the sink is then not finished).
    PathResult run(std::stop_token stop);

private:
    bool study(std::stop_token& stop);
    bool process(std::stop_token& stop);
    // Moves what stage `from` has ready down the chain into the sink; false
    // when stopped meanwhile.
    bool drain(size_t from, std::stop_token& stop);
    bool stopHere(std::stop_token& stop);

    SoundSource& source_;
    std::vector<SoundStage*> stages_;
    SoundSink& sink_;
    size_t channels_;
    int readValues_ = 16384;
    int takeValues_ = 16384;
    std::function<void()> beforeRead_;
    std::function<void()> checkpoint_;
    std::vector<float> in_;
    std::vector<std::vector<float>> between_;  // output of each stage
};
