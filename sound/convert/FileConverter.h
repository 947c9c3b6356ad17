#pragma once
#include "sound/files/SaveFormat.h"
#include "sound/path/StretchSettings.h"
#include "sound/path/stages/VocalReduction.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <string>

// One file of a batch: decoded, changed in tempo and pitch and saved, as a
// stream. Only a few blocks of sound are held at any time, so a long
// recording costs no more memory than a song. Given more than one core, a
// file long enough for it is decoded into a temporary WAV file first and
// stretched in segments as the window's processing does, then saved.
struct ConvertJob {
    std::string inputPath;  // bytes as the system names the file
    QString outputPath;
    SaveFormat type = SaveFormat::Mp3;
    Stretch amounts;        // as on the edit screen
    StretchEngine engine = StretchEngine::Standard;
    // The input's title, artist, album, track, date, genre and cover go into
    // the output as far as its type carries them.
    bool keepTags = true;
    VocalReduction vocals;  // before the stretch, on stereo sound
    int threads = 1;        // cores this file may use
    // 0 ... 100, called on the converting thread whenever the value changes.
    std::function<void(int percent)> progress;
};

struct ConvertResult {
    bool written = false;
    QString reason;  // why not, in the words of whoever refused
};

// The sound is exactly the decoded one (not filled up to whole blocks as the
// window loads it), processed with the window's engine settings and saved as
// the window saves it (8-bit sound widened to 16 bits), exactly as long as
// the stretch makes it: Stretch::stretchedFrames of the decoded frames (the
// engine's tail is cut or made up with silence to that). All or nothing: on
// failure or a stop request no file is left at outputPath and an existing one
// is untouched. An outputPath of "-" is standard output.
ConvertResult convertFile(const ConvertJob& job, std::stop_token stop);
