#pragma once
#include <QStringList>

// The file name extensions of the audio and video files ZEL offers to open,
// lower case, without the dot ("mp3", "wav", ...). What FFmpeg can decode
// decides in the end: any file may be tried.
QStringList mediaFileExtensions();
