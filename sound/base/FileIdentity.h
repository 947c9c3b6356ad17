#pragma once
#include <QByteArray>
#include <QString>

// What names a file's content wherever it lies and whatever it is called:
// its size and a hash of its first and last MiB, e.g.
// "5242880-3f1c...". Cheap for any size (two reads of a MiB). Empty when
// the file cannot be read; `reason` then says why.
QString fileIdentity(const QByteArray& nativePath, QString* reason = nullptr);
