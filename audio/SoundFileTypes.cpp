/*
 * Keeps one list of sound and video extensions and derives both the open dialog's filter and the
 * file name check from it, so the two agree.
 */
#include "audio/SoundFileTypes.h"

const QStringList& openableExtensions()
{
    // The audio and video types of the desktop entry.
    static const QStringList list = {
        QStringLiteral("mp3"),  QStringLiteral("wav"), QStringLiteral("ogg"), QStringLiteral("oga"),
        QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("aac"),
        QStringLiteral("wma"),  QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("avi"),
        QStringLiteral("mov"),  QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("mkv"),
        QStringLiteral("mka"),  QStringLiteral("webm"), QStringLiteral("wmv"),
    };
    return list;
}

QString openDialogFilter()
{
    QStringList patterns;
    for (const QString& ext : openableExtensions())
        patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("Sound and video files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

bool hasOpenableExtension(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A slash after the last dot means the dot belongs to a folder: in "a.b/song" the dot is at 1
    // and the slash at 3, so there is no extension.
    if (dot < 0 || name.indexOf('/', dot) >= 0)
        return false;
    // The list is in lower case, so "A.MP3" is looked up as "mp3".
    const QString ext = QString::fromLatin1(name.mid(dot + 1)).toLower();
    return openableExtensions().contains(ext);
}
