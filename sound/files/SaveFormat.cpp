/*
 * Ties each save format to its extension and its writer. Names are matched against the same
 * extensions that are put on files, so the two directions cannot disagree.
 */
#include "sound/files/SaveFormat.h"

#include "sound/files/LosslessWriter.h"
#include "sound/files/mp3/Mp3Writer.h"

QString saveFormatExtension(SaveFormat format)
{
    switch (format) {
    case SaveFormat::Wav: return QStringLiteral("wav");
    case SaveFormat::Flac: return QStringLiteral("flac");
    case SaveFormat::Mp3: break;
    }
    return QStringLiteral("mp3");
}

std::optional<SaveFormat> saveFormatFromName(const QString& name)
{
    // "FLAC" gives Flac; ".mp3" with its dot or an empty name gives nothing.
    for (SaveFormat f : {SaveFormat::Mp3, SaveFormat::Wav, SaveFormat::Flac})
        if (name.compare(saveFormatExtension(f), Qt::CaseInsensitive) == 0)
            return f;
    return std::nullopt;
}

std::unique_ptr<SoundWriter> makeSoundWriter(SaveFormat format, const QString& path, const Mp3EncoderApi* mp3Encoder,
                                             std::stop_token stop)
{
    switch (format) {
    case SaveFormat::Wav: return std::make_unique<LosslessWriter>(path, FfmpegEncoder::Container::Wav);
    case SaveFormat::Flac: return std::make_unique<LosslessWriter>(path, FfmpegEncoder::Container::Flac);
    case SaveFormat::Mp3: break;
    }
    // Only the MP3 writer takes the stop token; the lossless ones are made without it.
    Mp3SegmentOptions options;
    options.stop = std::move(stop);
    return std::make_unique<Mp3Writer>(path, mp3Encoder ? *mp3Encoder : lameMp3Encoder(), std::move(options));
}
