#pragma once
#include "platform/WaveFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

// SoundTouch as a stream for the live preview: PCM of the stream format in,
// stretched PCM of the same format out, with steps that may change between
// feeds. The samples are converted as the processing's WAV files convert
// them, so the preview sounds as the applied result will. 8- or 16-bit, mono
// or stereo.
//
// New steps are not set on the running instance: the library reorders its
// stages when the pitch crosses zero and the join clicks. A fresh instance is
// primed with the last input instead and the sound crossfades into it.
class PreviewStretcher {
public:
    PreviewStretcher(const WAVEFORMATEX& format, int tempoStep, int pitchStep);
    ~PreviewStretcher();
    PreviewStretcher(const PreviewStretcher&) = delete;
    PreviewStretcher& operator=(const PreviewStretcher&) = delete;

    static bool supports(const WAVEFORMATEX& format);

    // Heard from the next frames taken; a change during a crossfade waits
    // for its end.
    void setSteps(int tempoStep, int pitchStep);
    void put(const uint8_t* pcm, int frames);
    // Frames ready to take.
    int ready() const;
    // Appends up to `maxFrames` ready frames to `out`; returns the frames taken.
    int take(std::vector<uint8_t>& out, int maxFrames);
    // Pushes the last samples out (the library pads with silence).
    void flush();

    int fadeFrames() const { return fadeLength_; }

private:
    std::unique_ptr<soundtouch::SoundTouch> make(int tempoStep, int pitchStep) const;
    void startFade();
    void toPcm(const float* values, size_t count, std::vector<uint8_t>& out) const;

    WAVEFORMATEX format_;
    int channels_;
    std::unique_ptr<soundtouch::SoundTouch> current_;
    std::unique_ptr<soundtouch::SoundTouch> fading_;   // the old sound, fading out
    int fadeLength_;
    int fadeDone_ = 0;
    bool flushed_ = false;
    int tempoStep_, pitchStep_;                        // of current_
    int wantTempo_, wantPitch_;                        // asked for, maybe not yet started
    int historyFrames_;
    std::vector<float> history_;                       // the last input, interleaved
    std::vector<float> floats_, other_;
};
