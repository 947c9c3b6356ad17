#pragma once
#include "sound/files/SaveFormat.h"
#include "sound/path/StretchSettings.h"
#include "sound/path/stages/VocalReduction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The command-line mode: `zel --tempo STEP | --speed PERCENT --pitch STEP
// [--cents N] [--output FOLDER] [--format mp3|wav|flac] [--jobs N]
// [--force | --skip-existing] [--quiet] [--dry-run] [--fine | --formant]
// [--vocals reduce] [--vocals-strength N] FILE...`. A FILE may be a folder
// (walked) or "-" (standard input); `--output -` is standard output.
struct BatchOptions {
    Stretch amounts;
    StretchEngine engine = StretchEngine::Standard;
    VocalReduction vocals;          // --vocals reduce, --vocals-strength N
    QByteArray outputFolder;        // absolute bytes; the current folder by default
    SaveFormat format = SaveFormat::Mp3;
    int jobs = 1;
    bool force = false;
    std::vector<QByteArray> files;  // exactly as given, bytes the system takes
    bool toStandardOutput = false;  // --output -
    bool quiet = false;             // errors only
    bool dryRun = false;            // say what would be written, write nothing
    bool skipExisting = false;      // an existing output is no error
};

struct BatchParse {
    enum Outcome { Run, Help, Version, UsageError } outcome = UsageError;
    BatchOptions options;
    QString message;  // the error for UsageError
    QString text;     // help or version text (for every outcome)
};

// True when the arguments ask for the command-line mode rather than the
// window: any argument starting with a dash ("-" alone: standard input)
// before a lone "--", except Qt's own single-dash window options (-platform,
// -style, ...). `zel FILE...` keeps the window; an unknown option is a usage
// error of the command line, never a file for the window.
bool wantsBatch(int argc, const char* const* argv);

// Arguments as the parser takes them. Names that are not valid UTF-8 keep
// their bytes: each stray byte becomes a code point of its own
// (U+DC80 ... U+DCFF), which argumentBytes() turns back into that byte
// (audio/FileNameBytes.h).
QStringList argumentsToStrings(int argc, const char* const* argv);
QByteArray argumentBytes(const QString& argument);

// Parses with QCommandLineParser (the first argument is the program). Needs
// a QCoreApplication. `defaultJobs` applies when --jobs is not given. Looks
// at no file: the output folder is only made absolute.
BatchParse parseBatchArguments(const QStringList& arguments, int defaultJobs);
