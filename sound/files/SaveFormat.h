#pragma once
#include "sound/files/SoundWriter.h"
#include "sound/files/mp3/Mp3Encoder.h"

#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

// The file types sound can be saved as; MP3 first, as the default.
enum class SaveFormat { Mp3, Wav, Flac };

// "mp3", "wav", "flac": the file name extension, without the dot.
QString saveFormatExtension(SaveFormat format);
// The type for an extension or a --format value, in any case.
std::optional<SaveFormat> saveFormatFromName(const QString& name);

// The writer for a type. `mp3Encoder` replaces LAME (tests); other types ignore
// it. An MP3 writer's encoder threads follow `stop`: a stop request ends them
// after their current encoder call, and the running or next step fails, so
// that a save can be abandoned at once.
std::unique_ptr<SoundWriter> makeSoundWriter(SaveFormat format, const QString& path,
                                             const Mp3EncoderApi* mp3Encoder = nullptr, std::stop_token stop = {});
