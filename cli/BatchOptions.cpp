/*
 * Decides whether the arguments ask for the command-line mode and turns them into checked options.
 * wantsBatch looks at the raw arguments alone, while parseBatchArguments works on strings made by
 * argumentsToStrings and returns an outcome with its text, message or options. Nothing is printed
 * here and the program is not ended; the caller acts on the outcome. Names of files and folders
 * are turned back into bytes before they are stored.
 */
#include "cli/BatchOptions.h"

#include "sound/base/FileNameBytes.h"
#include "sound/path/StretchSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Upper limit for a value given with --jobs.
constexpr int kMaxJobs = 256;

// Qt's own options of a window program, which keep the window (Qt takes them
// out of the arguments itself); also in the form -name=value.
bool isWindowOption(const char* a)
{
    static const char* const options[] = {
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qmljsdebugger", "-qwindowgeometry",
        "-qwindowicon", "-qwindowtitle", "-reverse", "-session", "-display", "-geometry", "-name", "-title",
        "-visual", "-nograb", "-dograb", "-sync", "-style", "-stylesheet", "-widgetcount",
    };
    const char* end = std::strchr(a, '=');
    // Only the part before "=" is compared, and its length has to agree as well: "-style=x" has n
    // = 6 and matches "-style", while "-stylesheet" with 11 does not match that entry but its own.
    const size_t n = end ? static_cast<size_t>(end - a) : std::strlen(a);
    for (const char* o : options)
        if (std::strlen(o) == n && std::strncmp(a, o, n) == 0)
            return true;
    return false;
}

// A lone "-" means standard input and counts as a batch option, and so does anything with two
// dashes, even "--style". With one dash, whatever is not in the window list counts. An empty
// argument does not.
bool isBatchOption(const char* a)
{
    return a[0] == '-' && (a[1] == '\0' || a[1] == '-' || !isWindowOption(a));
}

// Reads one whole number within low and high, both included. An option that was not given is a
// success and leaves `value` as it was, so the caller's default stands. After a failure `value`
// may hold the rejected number, so the caller must stop there.
bool readStep(const QCommandLineParser& parser, const QString& name, int low, int high, int& value, QString& error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    // When an option is repeated, the parser returns the last value given.
    const QString text = parser.value(name);
    value = text.toInt(&ok);
    // For --cents, "120" is a number but above 99, and "2.5" is not a whole number; both end in
    // the same message.
    if (!ok || value < low || value > high) {
        error = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"").arg(name).arg(low).arg(high).arg(text);
        return false;
    }
    return true;
}

} // namespace

// Plain file names do not decide: "zel song.mp3" gives false, "zel song.mp3 --tempo 2" gives true.
// The search begins at 1 to pass over the program's name, and also ends at a null pointer in argv.
bool wantsBatch(int argc, const char* const* argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        // Whatever follows "--" is a file name even with a dash in front, so no option can come
        // after it.
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (isBatchOption(argv[i]))
            return true;
    }
    return false;
}

// The program's name stays in first place, because QCommandLineParser::parse expects it there and
// does not treat it as a FILE.
QStringList argumentsToStrings(int argc, const char* const* argv)
{
    QStringList list;
    for (int i = 0; i < argc && argv[i]; ++i)
        list << fileNameFromBytes(QByteArray(argv[i]));
    return list;
}

// Applied to the output folder and each FILE, the values that end up as paths; the other options
// are read as text.
QByteArray argumentBytes(const QString& argument)
{
    return fileNameBytes(argument);
}

// Checks run from top to bottom and the first one to fail decides the message.
// QCommandLineParser::parse is used instead of process, which would print and exit by itself; that
// is why help, version and errors are handled by hand below.
BatchParse parseBatchArguments(const QStringList& arguments, int defaultJobs)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Changes the tempo and the pitch of sound files, several at a time, without a\n"
        "window. Each FILE is saved as NAME.tempo+T.pitch+P.mp3 (or .wav, .flac) in the\n"
        "output folder, with its title, artist, album, track, date, genre and cover.\n"
        "A folder is walked: its sound and video files go into the same tree below the\n"
        "output folder (files already named NAME.tempo+T.pitch+P.EXT are left out).\n"
        "FILE - reads standard input; --output - writes the one result to standard\n"
        "output. Progress and errors go to standard error.\n"
        "Exit status: 0 all written, 1 some not, 2 usage error, 130 interrupted."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("tempo"), QStringLiteral("Tempo step: 10 % faster (or slower) per step, -9 ... 500 (default 0)."),
         QStringLiteral("STEP")},
        {QStringLiteral("pitch"), QStringLiteral("Pitch step: one semitone per step, -60 ... 60 (default 0)."),
         QStringLiteral("STEP")},
        {QStringLiteral("speed"),
         QStringLiteral("Exact speed in percent of the original instead of --tempo, %1 ... %2 (e.g. 75).")
             .arg(stretch::kSpeedMinPercent)
             .arg(stretch::kSpeedMaxPercent),
         QStringLiteral("PERCENT")},
        {QStringLiteral("cents"), QStringLiteral("Cents added to the pitch step, -99 ... 99 (default 0)."),
         QStringLiteral("N")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Folder for the new files, made if missing (default: the current folder); - for standard output."),
         QStringLiteral("FOLDER")},
        {QStringLiteral("format"), QStringLiteral("File type: mp3 (128 kbit/s, default), wav or flac (16-bit)."),
         QStringLiteral("TYPE")},
        {{QStringLiteral("j"), QStringLiteral("jobs")},
         QStringLiteral("Files converted at the same time (default: the number of cores, %1).").arg(defaultJobs),
         QStringLiteral("N")},
        {QStringLiteral("force"), QStringLiteral("Replace output files that already exist (they are kept otherwise).")},
        {QStringLiteral("skip-existing"),
         QStringLiteral("Leave output files that already exist as they are, and count them as done.")},
        {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Show errors only: no progress, no list, no summary.")},
        {{QStringLiteral("n"), QStringLiteral("dry-run")},
         QStringLiteral("Show what would be written, write nothing.")},
        {QStringLiteral("vocals"),
         QStringLiteral("reduce: take the voice in the middle of stereo sound (120 Hz ... 9 kHz) out before the "
                        "change; mono files stay as they are. Costs about 0.4 ms of one core per second of sound."),
         QStringLiteral("reduce")},
        {QStringLiteral("vocals-strength"),
         QStringLiteral("How much of that voice to take out, 0 ... 100 percent (default 100); implies --vocals reduce."),
         QStringLiteral("N")},
        {QStringLiteral("fine"),
         QStringLiteral("Finer stretch engine (Rubber Band R3): sharper attacks at slow tempi; about 40 times the "
                        "CPU time of the default engine (some 6 s of one core a minute of stereo sound).")},
        {QStringLiteral("formant"),
         QStringLiteral("As --fine, and keep the voice's formants when the pitch changes, so that a raised voice "
                        "does not sound like a chipmunk; some 7.5 s of one core a minute of stereo sound.")},
    });
    // This only adds FILE to the help text. The parser does not insist on it, so an empty list is
    // refused further down.
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Sound or video files, folders, or - (standard input)."),
                                 QStringLiteral("FILE..."));

    BatchParse result;
    // Taken after the last option is added, since the text lists what the parser knows at this
    // moment.
    result.text = parser.helpText();
    // Returns a copy of the result, in which options read so far may already be filled in. They
    // mean nothing unless the outcome is Run.
    const auto usageError = [&result](const QString& message) {
        result.outcome = BatchParse::UsageError;
        result.message = message;
        return result;
    };
    // An unknown option or a missing value fails here, before help is looked at, so --help next to
    // a misspelt option is still a usage error.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help and version come before the values are checked, so they work without a FILE and next to
    // a number out of range.
    if (parser.isSet(help)) {
        result.outcome = BatchParse::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = BatchParse::Version;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }

    // A reference into result, so that what is stored through it is part of what is returned.
    BatchOptions& o = result.options;
    QString error;
    // The chain stops at the first wrong value, so `error` holds the message for that one.
    if (!readStep(parser, QStringLiteral("tempo"), stretch::kTempoMin, stretch::kTempoMax, o.amounts.tempoStep, error)
        || !readStep(parser, QStringLiteral("pitch"), stretch::kPitchMin, stretch::kPitchMax, o.amounts.pitchStep, error)
        || !readStep(parser, QStringLiteral("cents"), -99, 99, o.amounts.centsFine, error))
        return usageError(error);
    if (parser.isSet(QStringLiteral("speed"))) {
        // Both options set the tempo, so neither could win without ignoring the other.
        if (parser.isSet(QStringLiteral("tempo")))
            return usageError(QStringLiteral("--speed and --tempo cannot be given together"));
        // The 100 is only a starting value; --speed is known to be set here, so readStep replaces
        // it or fails.
        int percent = 100;
        if (!readStep(parser, QStringLiteral("speed"), stretch::kSpeedMinPercent, stretch::kSpeedMaxPercent, percent, error))
            return usageError(error);
        // The result replaces the whole of amounts, which by now holds the pitch and cents read
        // above.
        o.amounts = o.amounts.atSpeed(percent);
    }

    if (parser.isSet(QStringLiteral("vocals"))) {
        // The option takes a word, not a plain yes, and "reduce" is the one word accepted.
        if (parser.value(QStringLiteral("vocals")) != QStringLiteral("reduce"))
            return usageError(QStringLiteral("--vocals wants reduce, not \"%1\"").arg(parser.value(QStringLiteral("vocals"))));
        o.vocals.on = true;
    }
    if (parser.isSet(QStringLiteral("vocals-strength"))) {
        if (!readStep(parser, QStringLiteral("vocals-strength"), 0, VocalReduction::kFull, o.vocals.strength, error))
            return usageError(error);
        // Giving a strength is enough to switch the reduction on, even a strength of 0.
        o.vocals.on = true;
    }

    if (parser.isSet(QStringLiteral("format"))) {
        // Empty for a name that is not a known format. Without --format the default in
        // BatchOptions is left alone.
        const auto format = saveFormatFromName(parser.value(QStringLiteral("format")));
        if (!format)
            return usageError(QStringLiteral("--format wants mp3, wav or flac, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
        o.format = *format;
    }

    // Set first and replaced only when --jobs is given. toInt stores 0 for text that is no number,
    // but the check below then returns before that count can be used.
    o.jobs = defaultJobs;
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool ok = false;
        o.jobs = parser.value(QStringLiteral("jobs")).toInt(&ok);
        if (!ok || o.jobs < 1 || o.jobs > kMaxJobs)
            return usageError(QStringLiteral("--jobs wants a whole number from 1 to %1, not \"%2\"")
                                  .arg(kMaxJobs)
                                  .arg(parser.value(QStringLiteral("jobs"))));
    }
    o.force = parser.isSet(QStringLiteral("force"));
    // --formant is tested first because it includes what --fine does: with both given, the engine
    // is FinerFormants. With neither, the default engine stays.
    if (parser.isSet(QStringLiteral("formant")))
        o.engine = StretchEngine::FinerFormants;
    else if (parser.isSet(QStringLiteral("fine")))
        o.engine = StretchEngine::Finer;
    o.skipExisting = parser.isSet(QStringLiteral("skip-existing"));
    // One asks to replace existing files and the other to leave them, so there is no sensible
    // order between them.
    if (o.force && o.skipExisting)
        return usageError(QStringLiteral("--force and --skip-existing exclude each other"));
    o.quiet = parser.isSet(QStringLiteral("quiet"));
    o.dryRun = parser.isSet(QStringLiteral("dry-run"));

    const QString folder = parser.isSet(QStringLiteral("output")) ? parser.value(QStringLiteral("output")) : QStringLiteral(".");
    // Reached by `--output ""`, as a script with an unset variable gives it; without the option
    // the folder is "." and never empty.
    if (folder.isEmpty())
        return usageError(QStringLiteral("--output wants a folder, not an empty name"));
    // Only the exact text "-" means standard output; a folder of that name can be given as "./-".
    // In this case outputFolder is not set.
    o.toStandardOutput = folder == QStringLiteral("-");
    if (!o.toStandardOutput) {
        // Bytes, so that a folder named in CP949 stays that folder.
        std::error_code error;
        // Made absolute and then tidied. In /home/u, "../out/./x/" becomes "/home/u/../out/./x/",
        // then "/home/out/x/", and loses its last slash below. The default "." ends as "/home/u".
        std::filesystem::path path = std::filesystem::absolute(argumentBytes(folder).toStdString(), error);
        // If the current folder cannot be found, the name is used as it was given, and is still
        // tidied.
        if (error)
            path = argumentBytes(folder).toStdString();
        std::string cleaned = path.lexically_normal().native();
        // The length test keeps the root folder "/" from becoming an empty name.
        if (cleaned.size() > 1 && cleaned.back() == '/')
            cleaned.pop_back();
        o.outputFolder = QByteArray::fromStdString(cleaned);
    }

    for (const QString& file : parser.positionalArguments())
        o.files.push_back(argumentBytes(file));
    // Checked after the options, so a wrong value is reported before a missing FILE.
    if (o.files.empty())
        return usageError(QStringLiteral("no FILE given"));
    // The first reading would use up the stream and leave nothing for a second. Files given twice
    // by name are not refused here.
    if (std::count(o.files.begin(), o.files.end(), QByteArray("-")) > 1)
        return usageError(QStringLiteral("standard input (-) can be read only once"));
    // Set only after the last check, so Run means that the options have passed all the checks
    // above.
    result.outcome = BatchParse::Run;
    return result;
}
