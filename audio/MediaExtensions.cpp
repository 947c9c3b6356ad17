/*
 * Supplies one fixed list of file name extensions, sound formats before video formats, returned by
 * value so that a caller may change its own copy.
 */
#include "audio/MediaExtensions.h"

QStringList mediaFileExtensions()
{
    // A file name has to lose its dot and capitals before it is compared: "Song.MP3" is found only
    // as "mp3".
    return {
        // sound
        QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("ogg"), QStringLiteral("oga"),
        QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("aac"),
        QStringLiteral("wma"), QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("ape"),
        QStringLiteral("wv"), QStringLiteral("mka"), QStringLiteral("ac3"), QStringLiteral("mp2"),
        QStringLiteral("amr"), QStringLiteral("au"),
        // video
        QStringLiteral("avi"), QStringLiteral("mov"), QStringLiteral("mpg"), QStringLiteral("mpeg"),
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mkv"), QStringLiteral("webm"),
        QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("3gp"), QStringLiteral("ts"),
        QStringLiteral("vob"),
    };
}
