/*
 * Converts float frames to 16-bit samples and passes them to the writer, holding the sound to a
 * set length by cutting in write() and padding in finish().
 */
#include "sound/path/WriterSink.h"

#include "sound/base/PcmConvert.h"

#include <algorithm>
#include <stdexcept>

void WriterSink::write(std::span<const float> frames)
{
    if (length_) {
        // A length set below what is already written leaves no room, not a wrapped difference.
        const uint64_t room = *length_ > frames_ ? *length_ - frames_ : 0;
        frames = frames.first(static_cast<size_t>(std::min<uint64_t>(room, frames.size() / channels_)) * channels_);
    }
    if (frames.empty())
        return;
    pcm_.resize(2 * frames.size());
    pcm::toPcm16(frames, bits_, pcm_.data());
    if (!writer_.encode(pcm_.data(), pcm_.size()))
        throw std::runtime_error(writer_.errorString().toStdString());
    frames_ += frames.size() / channels_;
}

void WriterSink::finish()
{
    if (length_ && frames_ < *length_) {
        const std::vector<float> silence(4096 * channels_, 0.0f);
        // Each write() advances frames_, which ends the loop: 10000 missing frames go as 4096,
        // 4096 and 1808.
        while (frames_ < *length_) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(*length_ - frames_, 4096));
            write(std::span<const float>(silence.data(), n * channels_));
        }
    }
    if (!writer_.finish())
        throw std::runtime_error(writer_.errorString().toStdString());
}
