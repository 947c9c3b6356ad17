/*
 * Converts float frames to 16-bit samples for a SoundWriter and turns its false returns into
 * exceptions carrying its error text.
 */
#include "audio/WriterSink.h"

#include "audio/PcmConvert.h"

#include <stdexcept>

void WriterSink::write(std::span<const float> frames)
{
    pcm_.resize(2 * frames.size());
    pcm::toPcm16(frames, bits_, pcm_.data());
    if (!writer_.encode(pcm_.data(), pcm_.size()))
        throw std::runtime_error(writer_.errorString().toStdString());
    // The span counts values: 2048 in stereo add 1024 frames.
    frames_ += frames.size() / channels_;
}

void WriterSink::finish()
{
    if (!writer_.finish())
        throw std::runtime_error(writer_.errorString().toStdString());
}
