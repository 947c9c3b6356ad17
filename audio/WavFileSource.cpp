/*
 * Reads a WAV file as float frames through a reader that rewind() replaces by opening the path
 * again.
 */
#include "audio/WavFileSource.h"

// path_ is declared before in_, so it is set when the reader opens it.
WavFileSource::WavFileSource(std::string path) : path_(std::move(path)), in_(std::make_unique<WavInFile>(path_)) {}

FrameFormat WavFileSource::format() const
{
    return {in_->sampleRate(), in_->channels()};
}

int WavFileSource::read(std::span<float> out)
{
    if (in_->atEnd() || in_->channels() <= 0)
        return 0;
    const int values = in_->read(out.data(), static_cast<int>(out.size()));
    return values / in_->channels();
}

bool WavFileSource::rewind()
{
    in_ = std::make_unique<WavInFile>(path_);
    return true;
}
