#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The files ZEL opens, by extension: what an open dialog offers and what the
// command line takes from a folder. One list, so both always agree; every
// other name can still be opened when it is named on its own.

// Lower case, without the dot: "mp3", "wav", ...
const QStringList& openableExtensions();
// Whether a file name (bytes, any folders before it) ends in one of the
// extensions, in any letter case.
bool hasOpenableExtension(const QByteArray& name);
