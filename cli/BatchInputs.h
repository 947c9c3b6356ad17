#pragma once
#include <QByteArray>
#include <QString>
#include <vector>

// One file the command line is to convert, as found from its FILE arguments.
struct BatchInput {
    QByteArray path;            // as given, or below a folder given
    // The folders from a folder given down to the file, "" for a file given
    // itself: the output goes into the same folders below the output folder.
    QByteArray subfolder;
    bool standardInput = false; // "-"; path then becomes where it is kept
    QString problem;            // a folder that cannot be read or holds no sound
};

// The FILE arguments with each folder walked: recursively, in name order,
// taking the files whose extensions an open dialog offers
// (audio/SoundFileTypes.h), leaving out hidden names and links to folders.
// Files named like an output of ZEL (NAME.tempo+T.pitch+P.EXT) are left out
// when found in a folder, and when their original (NAME.*) is among the
// arguments too, as a `*` gives both; named alone, such a file is converted.
std::vector<BatchInput> expandBatchInputs(const std::vector<QByteArray>& arguments);

// Whether a file name ends in ZEL's own suffix ".tempo+T.pitch+P.EXT";
// `original` then gets the name before the suffix.
bool isConvertedName(const QByteArray& name, QByteArray* original = nullptr);
