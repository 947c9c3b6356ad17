#pragma once
#include "audio/SaveFormat.h"
#include "audio/SoundRange.h"
#include "platform/Mp3Encoder.h"

#include <QString>
#include <stop_token>

// Everything one export needs, copied from the session when the save starts.
struct SaveJob {
    SoundRange sound;
    QString savePath;
    SaveFormat type = SaveFormat::Mp3;
    // nullptr: the LAME encoder (MP3 only).
    const Mp3EncoderApi* encoder = nullptr;
};

// Encodes the working samples of the range into savePath as `type` (MP3 at
// 128 kbit/s, or 16-bit WAV or FLAC at the stream's rate).
// True: the file is complete and in place (the caller reports done).
// False: nothing was put at savePath and an existing file there is unchanged
// (the caller reports failed); also when a stop was requested.
// 8-bit streams are widened to 16 bits; other widths, and more than two
// channels, fail before anything is encoded.
bool runSave(const SaveJob& job, std::stop_token stop);
