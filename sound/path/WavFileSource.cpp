/*
 * Reads a WAV file, or a window of its frames, as floats, with a position counted from the
 * window's start.
 */
#include "sound/path/WavFileSource.h"

#include <algorithm>

WavFileSource::WavFileSource(std::string path, uint64_t firstFrame, uint64_t endFrame)
    : path_(std::move(path)), in_(std::make_unique<WavInFile>(path_)), first_(firstFrame), end_(endFrame)
{
    rewind();
}

uint64_t WavFileSource::frames() const
{
    const uint16_t align = in_->header().nBlockAlign;
    return align == 0 ? 0 : in_->dataLength() / align;
}

FrameFormat WavFileSource::format() const
{
    return {in_->sampleRate(), in_->channels()};
}

int WavFileSource::read(std::span<float> out)
{
    const int channels = in_->channels();
    if (in_->atEnd() || channels <= 0)
        return 0;
    // Both ends are clamped to the file, so a start beyond it gives 0 instead of wrapping. With
    // 1000 frames, a window of 900 to 1200 and 40 read, 1000 - 940 leaves 60.
    const uint64_t left = std::min(end_, frames()) - std::min(first_ + at_, std::min(end_, frames()));
    const uint64_t want = std::min<uint64_t>(out.size() / static_cast<size_t>(channels), left);
    if (want == 0)
        return 0;
    const int values = in_->read(out.data(), static_cast<int>(want) * channels);
    const int got = values / channels;
    at_ += static_cast<uint64_t>(got);
    return got;
}

bool WavFileSource::rewind()
{
    if (first_ == 0 && at_ == 0 && in_->bytesRead() == 0)
        return true;
    // The seek is in bytes, hence the block size per frame.
    in_->seekData(first_ * in_->header().nBlockAlign);
    at_ = 0;
    return true;
}
