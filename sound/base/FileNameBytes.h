#pragma once
#include <QByteArray>
#include <QString>

// File names as the system has them are bytes that need not be UTF-8 (a
// CP949 archive, a Latin-1 disk). Inside the program they travel as QString
// without losing a byte: valid UTF-8 is decoded as usual and each stray byte
// becomes a code point of its own (U+DC80 ... U+DCFF), which fileNameBytes()
// turns back into that byte. A string without such code points gives its
// plain UTF-8.
QString fileNameFromBytes(const QByteArray& bytes);
QByteArray fileNameBytes(const QString& name);

// The name for a message: stray bytes shown as U+FFFD.
QString fileNameForDisplay(const QByteArray& bytes);
