#pragma once
#include "audio/CMusicStream.h"
#include "platform/Mp3Encoder.h"
#include "platform/WaveFormat.h"

#include <QString>
#include <atomic>

// Everything one MP3 export needs, copied from the session when the save starts.
struct SaveJob {
    const ChunkList* chunks = nullptr;
    WAVEFORMATEX format;
    // The range: every chunk whose graph position lies between these, both included.
    int selectionStart = 0;
    int selectionEnd = 0;
    QString savePath;
    // The session's closing flag, tested after every chunk.
    const std::atomic<bool>* closing = nullptr;
    // nullptr: the LAME encoder.
    const Mp3EncoderApi* encoder = nullptr;
};

// Encodes the working samples of the range into savePath at 128 kbit/s.
// True: the file is complete and in place (the caller reports done).
// False: nothing was put at savePath and an existing file there is unchanged
// (the caller reports failed).
// 8-bit streams are widened to 16 bits; other widths, and more than two
// channels, fail before anything is encoded.
bool runSave(const SaveJob& job);
