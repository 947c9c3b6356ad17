#pragma once
#include "audio/SaveFormat.h"
#include "audio/StretchSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The command-line mode: `zel --tempo STEP --pitch STEP [--output FOLDER]
// [--format mp3|wav|flac] [--jobs N] [--force] [--fine | --formant] FILE...`.
struct BatchOptions {
    Stretch amounts;
    StretchEngine engine = StretchEngine::Standard;
    QString outputFolder;           // absolute; the current folder by default
    SaveFormat format = SaveFormat::Mp3;
    int jobs = 1;
    bool force = false;
    std::vector<QByteArray> files;  // exactly as given, bytes the system takes
};

struct BatchParse {
    enum Outcome { Run, Help, Version, UsageError } outcome = UsageError;
    BatchOptions options;
    QString message;  // the error for UsageError
    QString text;     // help or version text (for every outcome)
};

// True when the arguments ask for the command-line mode rather than the
// window: any of its options before a lone "--". `zel FILE...` and Qt's own
// single-dash window options (-platform, -style, ...) keep the window.
bool wantsBatch(int argc, const char* const* argv);

// Arguments as the parser takes them. Names that are not valid UTF-8 keep
// their bytes: each stray byte becomes a code point of its own
// (U+DC80 ... U+DCFF), which argumentBytes() turns back into that byte.
QStringList argumentsToStrings(int argc, const char* const* argv);
QByteArray argumentBytes(const QString& argument);

// Parses with QCommandLineParser (the first argument is the program). Needs
// a QCoreApplication. `defaultJobs` applies when --jobs is not given.
BatchParse parseBatchArguments(const QStringList& arguments, int defaultJobs);
