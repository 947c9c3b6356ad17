#pragma once
#include "platform/MediaTags.h"

#include <QByteArray>

// An ID3v2.4 tag for the start of an MP3 file: the text tags as UTF-8 text
// frames (TIT2, TPE1, TALB, TRCK, TDRC, TCON) and the cover as an APIC frame
// of the front-cover type. Empty when there is nothing to say.
QByteArray id3v2Tag(const MediaTags& tags);
