/*
 * Judges by extension alone whether a file is offered for opening, without touching the file. The
 * list is built on the first call and then shared by reference.
 */
#include "sound/files/SoundFileTypes.h"

const QStringList& openableExtensions()
{
    // What FFmpeg decides in the end: any other file may still be tried by name.
    static const QStringList list = {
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
    return list;
}

bool hasOpenableExtension(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A slash after the last dot means that the dot belongs to a folder: "my.songs/track" has no
    // extension.
    if (dot < 0 || name.indexOf('/', dot) >= 0)
        return false;
    // Latin-1 maps every byte to one character, so names that are not UTF-8 pass through too.
    // "A.MP3" is looked up as "mp3", and a name ending in a dot as an empty string, which is not
    // listed.
    const QString ext = QString::fromLatin1(name.mid(dot + 1)).toLower();
    return openableExtensions().contains(ext);
}
