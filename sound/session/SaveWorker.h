#pragma once
#include "sound/files/SaveFormat.h"
#include "sound/chunks/SoundRange.h"
#include "sound/path/stages/VocalReduction.h"
#include "sound/files/mp3/Mp3Encoder.h"

#include <QString>
#include <stop_token>

// Everything one export needs, copied from the session when the save starts.
struct SaveJob {
    SoundRange sound;
    QString savePath;
    SaveFormat type = SaveFormat::Mp3;
    // nullptr: the LAME encoder (MP3 only).
    const Mp3EncoderApi* encoder = nullptr;
    // The voice reduction to give a range that has not had it.
    VocalReduction vocals;
};

// Encodes the working samples of the range into savePath as `type` (MP3 at
// 128 kbit/s, or 16-bit WAV or FLAC at the stream's rate).
// True: the file is complete and in place (the caller reports done).
// False: nothing was put at savePath and an existing file there is unchanged
// (the caller reports failed); also when a stop was requested.
// 8-bit streams are widened to 16 bits; other widths, and more than two
// channels, fail before anything is encoded.
// With `vocals` on, a stereo range none of whose chunks had the voice reduced
// by processing has it reduced on the way to the file; a range processed
// with the reduction is saved as it is.
bool runSave(const SaveJob& job, std::stop_token stop);
