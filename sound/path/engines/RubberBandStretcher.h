#pragma once
#include "sound/path/Stretcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

// The finer engine: Rubber Band's R3 engine, with or without keeping the
// voice's formants. Channels are stretched apart (the library's "together"
// mode has a mono-compatibility fault in the version Debian 12 ships).
//
// Offline: the whole input is studied first (studies()), then processed;
// the output has exactly the stretched length, frames / tempo factor.
// Live: the library's real-time mode, which takes new amounts while it runs;
// the start is padded and its delay dropped, so output stays aligned.
//
// put() only keeps the input; take() does the work, a small piece at a
// time, so a runner that looks at its stop token after every take() stops
// soon even at amounts that cost the library seconds per second of sound.
// available() counts what is ready without more work.
class RubberBandStretcher final : public Stretcher {
public:
    RubberBandStretcher(FrameFormat format, const Stretch& amounts, StretchMode mode, bool keepFormants);
    ~RubberBandStretcher() override;

    FrameFormat format() const override { return format_; }
    int latency() const override { return latency_; }
    // Offline the whole length is planned: every frame lies where it belongs.
    bool keepsTime() const override { return mode_ == StretchMode::Offline; }
    // Offline, new amounts count only before the first study.
    void setStretch(const Stretch& amounts) override;
    Stretch stretch() const override { return amounts_; }

    bool studies() const override { return mode_ == StretchMode::Offline; }
    void study(std::span<const float> frames, bool last) override;

    void put(std::span<const float> frames) override;
    int available() const override;
    int take(std::span<float> out) override;
    void flush() override;

    // The pitch factor the library is given: the wanted one as a fraction
    // of small terms (within a fifth of a cent), since the library's
    // resampler builds tables as large as the fraction's terms (hundreds of
    // megabytes for some semitone steps otherwise).
    static double libraryPitchScale(double pitchFactor);

private:
    void apply(const Stretch& amounts);
    // Feeds one piece of the kept input (or the end) and collects the output.
    void processPiece();
    void collect();

    const FrameFormat format_;
    const size_t channels_;
    const StretchMode mode_;
    Stretch amounts_;
    std::unique_ptr<RubberBand::RubberBandStretcher> rb_;
    int latency_ = 0;
    int pieceFrames_ = 0;       // input frames per library call
    bool started_ = false;      // offline: amounts are fixed
    bool flushed_ = false;      // no more input
    bool ended_ = false;        // the library has given its last frame
    int64_t studied_ = 0;       // offline: input frames
    int64_t wanted_ = -1;       // offline: output frames in all
    int64_t given_ = 0;         // output frames collected so far
    int64_t skip_ = 0;          // live: start delay still to drop
    double liveWanted_ = 0;     // live: output frames the input so far is worth
    std::vector<float> input_;  // kept input, interleaved
    size_t inputAt_ = 0;
    size_t pendingReal_ = 0;    // frames of it that are not the silence after the end
    std::vector<float> output_; // ready output, interleaved
    size_t outputAt_ = 0;
    std::vector<std::vector<float>> planes_;  // one buffer per channel
    std::vector<float*> planePointers_;
};

// Where the finer engine is at work; a test hook sees each step.
enum class FinerStep { Study, Process };

// Called at every study block and every processed piece of every finer
// engine, before the library; it may throw as the library would (or as
// memory running out would). Tests only; an empty function removes it.
void setFinerEngineProbeForTesting(std::function<void(FinerStep)> probe);
