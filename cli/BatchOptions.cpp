#include "cli/BatchOptions.h"

#include "audio/StretchSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

constexpr int kMaxJobs = 256;
constexpr char16_t kEscapeBase = 0xDC00;

bool isBatchOption(const char* a)
{
    if (a[0] != '-')
        return false;
    if (a[1] == '-')
        return a[2] != '\0';
    // The short forms this mode offers; other single-dash options are Qt's.
    static const char* const shortForms[] = {"-h", "-?", "-v", "-o", "-j"};
    for (const char* s : shortForms)
        if (std::strncmp(a, s, 2) == 0)
            return true;
    return false;
}

// Length of the valid UTF-8 sequence at p (0 when it is not one).
int utf8Sequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    int n;
    char32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

QString decodeArgument(const QByteArray& bytes)
{
    QString s;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const int n = utf8Sequence(p, end);
        if (n == 0) {
            s += QChar(static_cast<char16_t>(kEscapeBase + *p));
            ++p;
        } else {
            s += QString::fromUtf8(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return s;
}

bool readStep(const QCommandLineParser& parser, const QString& name, int low, int high, int& value, QString& error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const QString text = parser.value(name);
    value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        error = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"").arg(name).arg(low).arg(high).arg(text);
        return false;
    }
    return true;
}

} // namespace

bool wantsBatch(int argc, const char* const* argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (isBatchOption(argv[i]))
            return true;
    }
    return false;
}

QStringList argumentsToStrings(int argc, const char* const* argv)
{
    QStringList list;
    for (int i = 0; i < argc && argv[i]; ++i)
        list << decodeArgument(QByteArray(argv[i]));
    return list;
}

QByteArray argumentBytes(const QString& argument)
{
    QByteArray bytes;
    QString run;
    for (QChar c : argument) {
        const char16_t u = c.unicode();
        if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            bytes += run.toUtf8();
            run.clear();
            bytes += static_cast<char>(u - kEscapeBase);
        } else {
            run += c;
        }
    }
    return bytes + run.toUtf8();
}

BatchParse parseBatchArguments(const QStringList& arguments, int defaultJobs)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Changes the tempo and the pitch of sound files, several at a time, without a window.\n"
        "Each FILE is saved as NAME.tempo+T.pitch+P.mp3 (or .wav, .flac) in the output folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("tempo"), QStringLiteral("Tempo step: 10 % faster (or slower) per step, -9 ... 500 (default 0)."),
         QStringLiteral("STEP")},
        {QStringLiteral("pitch"), QStringLiteral("Pitch step: one semitone per step, -60 ... 60 (default 0)."),
         QStringLiteral("STEP")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Folder for the new files (default: the current folder)."), QStringLiteral("FOLDER")},
        {QStringLiteral("format"), QStringLiteral("File type: mp3 (128 kbit/s, default), wav or flac (16-bit)."),
         QStringLiteral("TYPE")},
        {{QStringLiteral("j"), QStringLiteral("jobs")},
         QStringLiteral("Files converted at the same time (default: the number of cores, %1).").arg(defaultJobs),
         QStringLiteral("N")},
        {QStringLiteral("force"), QStringLiteral("Replace output files that already exist (they are kept otherwise).")},
        {QStringLiteral("fine"),
         QStringLiteral("Finer stretch engine (Rubber Band R3): sharper attacks at slow tempi; about 40 times the "
                        "CPU time of the default engine (some 6 s of one core a minute of stereo sound).")},
        {QStringLiteral("formant"),
         QStringLiteral("As --fine, and keep the voice's formants when the pitch changes, so that a raised voice "
                        "does not sound like a chipmunk; some 7.5 s of one core a minute of stereo sound.")},
    });
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Sound or video files."),
                                 QStringLiteral("FILE..."));

    BatchParse result;
    result.text = parser.helpText();
    const auto usageError = [&result](const QString& message) {
        result.outcome = BatchParse::UsageError;
        result.message = message;
        return result;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        result.outcome = BatchParse::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = BatchParse::Version;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }

    BatchOptions& o = result.options;
    QString error;
    if (!readStep(parser, QStringLiteral("tempo"), stretch::kTempoMin, stretch::kTempoMax, o.amounts.tempoStep, error)
        || !readStep(parser, QStringLiteral("pitch"), stretch::kPitchMin, stretch::kPitchMax, o.amounts.pitchStep, error))
        return usageError(error);

    if (parser.isSet(QStringLiteral("format"))) {
        const auto format = saveFormatFromName(parser.value(QStringLiteral("format")));
        if (!format)
            return usageError(QStringLiteral("--format wants mp3, wav or flac, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
        o.format = *format;
    }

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
    if (parser.isSet(QStringLiteral("formant")))
        o.engine = StretchEngine::FinerFormants;
    else if (parser.isSet(QStringLiteral("fine")))
        o.engine = StretchEngine::Finer;

    const QString folder = parser.isSet(QStringLiteral("output")) ? parser.value(QStringLiteral("output")) : QDir::currentPath();
    const QFileInfo info(folder);
    if (!info.isDir())
        return usageError(QStringLiteral("the output folder \"%1\" does not exist").arg(folder));
    o.outputFolder = info.absoluteFilePath();

    for (const QString& file : parser.positionalArguments())
        o.files.push_back(argumentBytes(file));
    if (o.files.empty())
        return usageError(QStringLiteral("no FILE given"));
    result.outcome = BatchParse::Run;
    return result;
}
