#pragma once
#include "sound/files/SoundWriter.h"
#include "platform/FfmpegEncoder.h"

#include <QString>
#include <memory>

// One WAV or FLAC export: 16-bit samples at the stream's own rate and
// channels, written atomically like every SoundWriter.
class LosslessWriter final : public SoundWriter {
public:
    LosslessWriter(const QString& path, FfmpegEncoder::Container container);
    ~LosslessWriter() override;

    // The tags go into the container (FLAC: with the cover; WAV: text only).
    void setTags(const MediaTags& tags) override { tags_ = tags; }
    bool open(const WAVEFORMATEX& format) override;
    bool encode(const uint8_t* bytes, size_t n) override;
    bool finish() override;
    void release() override;

private:
    class FileSink;
    bool encoderFailed();

    FfmpegEncoder::Container container_;
    FfmpegEncoder encoder_;
    std::unique_ptr<FileSink> sink_;
    MediaTags tags_;
    bool open_ = false;
};
