// The command-line mode: `zel --tempo T --pitch P ... FILE...`, run as a
// program without a display, plus the choices it makes before running.
#include "cli/BatchInputs.h"
#include "cli/BatchOptions.h"
#include "cli/BatchPlan.h"
#include "cli/BatchProgress.h"
#include "cli/DisplayCheck.h"
#include "DecodedSound.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using decoded::entries;

namespace {

struct ZelRun {
    int status = -1;
    QString out;
    QString err;
};

// How a run is started: its environment (besides having no display) and
// where its standard input comes from and its standard output goes.
struct ZelStart {
    QMap<QString, QString> environment;  // an empty value removes the variable
    QString input;                       // file for standard input
    QString output;                      // file for standard output
};

// The program as a user starts it, with no display at all: a window would
// fail to start on the only platform offered.
ZelRun zel(const QStringList& args, const QString& folder, const ZelStart& start = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    for (auto it = start.environment.begin(); it != start.environment.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    if (!start.input.isEmpty())
        p.setStandardInputFile(start.input);
    if (!start.output.isEmpty())
        p.setStandardOutputFile(start.output);
    p.start(QStringLiteral(ZEL_BUILD_DIR "/zel"), args);
    ZelRun r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "zel did not finish (an abort?): " << p.readAllStandardError().toStdString();
        return r;
    }
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString sineWav(const QString& folder, const QString& name, double seconds = 1.0, uint32_t rate = 44100)
{
    const WAVEFORMATEX f = makePcmFormat(2, rate, 16);
    const QString path = QDir(folder).filePath(name);
    media::writeFile(QFile::encodeName(path).toStdString(), media::wavBytes(f, testsupport::sine16(440, seconds, rate, 2)));
    return path;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder, as relative paths in name order.
QStringList tree(const QString& folder)
{
    QStringList found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(QFile::encodeName(folder).toStdString()))
        if (!e.is_directory())
            found << QString::fromStdString(e.path().lexically_relative(QFile::encodeName(folder).toStdString()).native());
    found.sort();
    return found;
}

// Sample frames of a sound file as the ffmpeg tool decodes it.
qsizetype decodedFrames(const QString& path, int channels)
{
    return decoded::decodeFirstChannel(path, channels).size();
}

// A small file system of our own, mounted for the test (root only).
class Mount {
public:
    Mount(const QString& where, unsigned long flags, const char* options) : where_(QFile::encodeName(where))
    {
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", where_.constData(), "tmpfs", flags, options) == 0;
    }
    ~Mount()
    {
        if (mounted_)
            ::umount(where_.constData());
    }
    bool mounted() const { return mounted_; }

private:
    QByteArray where_;
    bool mounted_ = false;
};

} // namespace

TEST(BatchCommand, ModeIsChosenFromTheArguments)
{
    struct Case {
        std::vector<const char*> args;
        bool batch;
    };
    const Case cases[] = {
        {{"zel"}, false},
        {{"zel", "song.mp3"}, false},
        {{"zel", "-platform", "offscreen", "song.mp3"}, false},
        {{"zel", "-style=fusion", "song.mp3"}, false},
        {{"zel", "-reverse", "song.mp3"}, false},
        {{"zel", "--", "--tempo"}, false},
        {{"zel", "--tempo", "3", "song.mp3"}, true},
        {{"zel", "song.mp3", "--pitch=-2"}, true},
        {{"zel", "--help"}, true},
        {{"zel", "-h"}, true},
        {{"zel", "-v"}, true},
        {{"zel", "-j4", "a.mp3"}, true},
        {{"zel", "-q", "song.mp3"}, true},
        {{"zel", "-"}, true},                    // standard input
        {{"zel", "--tmepo", "3"}, true},         // a typo is a usage error, not a file for the window
        {{"zel", "-t", "2", "song.mp3"}, true},  // so is an unknown short option
    };
    for (const Case& c : cases)
        EXPECT_EQ(wantsBatch(int(c.args.size()), c.args.data()), c.batch) << c.args[1];
}

TEST(BatchCommand, ArgumentBytesSurviveTheParser)
{
    const char* argv[] = {"zel", "plain.mp3", "\xeb\x85\xb8\xeb\x9e\x98.mp3", "latin\xe9\xff.mp3", "\xed\xa0\x80"};
    const QStringList strings = argumentsToStrings(5, argv);
    ASSERT_EQ(strings.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(argumentBytes(strings[i]), QByteArray(argv[i]));
    EXPECT_EQ(strings[2], QStringLiteral("노래.mp3"));
    EXPECT_NE(strings[3], strings[4]);
}

TEST(BatchCommand, OutputNames)
{
    struct Case {
        const char* input;
        int tempo, pitch;
        SaveFormat format;
        const char* name;
    };
    const Case cases[] = {
        {"song.mp3", 3, -2, SaveFormat::Mp3, "song.tempo+3.pitch-2.mp3"},
        {"/music/set/노래 1.flac", -2, -3, SaveFormat::Flac, "노래 1.tempo-2.pitch-3.flac"},
        {"archive.tar.gz", 0, 0, SaveFormat::Wav, "archive.tar.tempo+0.pitch+0.wav"},
        {"noext", 500, 60, SaveFormat::Mp3, "noext.tempo+500.pitch+60.mp3"},
        {".hidden", 1, 1, SaveFormat::Mp3, ".hidden.tempo+1.pitch+1.mp3"},
        // Already converted once: a second name part, never the input's name.
        {"song.tempo+3.pitch-2.mp3", 3, -2, SaveFormat::Mp3, "song.tempo+3.pitch-2.tempo+3.pitch-2.mp3"},
        // The bytes of a name that is not UTF-8 stay as they are.
        {"bad\xff.wav", 1, 0, SaveFormat::Mp3, "bad\xff.tempo+1.pitch+0.mp3"},
        {"\xb3\xeb\xb7\xa1.mp3", 1, 0, SaveFormat::Mp3, "\xb3\xeb\xb7\xa1.tempo+1.pitch+0.mp3"},
        {"-", 2, 0, SaveFormat::Flac, "stdin.tempo+2.pitch+0.flac"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batchOutputName(c.input, c.tempo, c.pitch, c.format), QByteArray(c.name)) << c.input;

    struct Named {
        const char* name;
        bool converted;
        const char* original;
    };
    const Named names[] = {
        {"song.tempo+3.pitch-2.mp3", true, "song"},
        {"dir/my.song.tempo-9.pitch+0.flac", true, "my.song"},
        {"\xb3\xeb.tempo+500.pitch+60.wav", true, "\xb3\xeb"},
        {"song.tempo3.pitch-2.mp3", false, ""},
        {"song.tempo+3.mp3", false, ""},
        {".tempo+1.pitch+1.mp3", false, ""},
        {"x.tempo+1.pitch+1/song.mp3", false, ""},
        {"song.speed75.pitch+0.mp3", true, "song"},
        {"song.tempo-3.pitch+1.cents-30.wav", true, "song"},
        {"song.speed75.cents-30.mp3", false, ""},
    };
    for (const Named& n : names) {
        QByteArray original;
        EXPECT_EQ(isConvertedName(n.name, &original), n.converted) << n.name;
        if (n.converted) {
            EXPECT_EQ(original, QByteArray(n.original));
        }
    }

    // Exact amounts: a fine percent names the speed, cents follow the pitch.
    EXPECT_EQ(batchOutputName("song.mp3", Stretch{-2, 0, -5}, SaveFormat::Mp3), QByteArray("song.speed75.pitch+0.mp3"));
    EXPECT_EQ(batchOutputName("song.mp3", Stretch{-3, 1, 0, -30}, SaveFormat::Wav),
              QByteArray("song.tempo-3.pitch+1.cents-30.wav"));
    EXPECT_EQ(batchOutputName("song.mp3", Stretch{0, -1, 9, 5}, SaveFormat::Flac),
              QByteArray("song.speed109.pitch-1.cents+5.flac"));
}

TEST(BatchCommand, PlanKeepsExistingOutputsAndRefusesClashes)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("a");
    QDir(dir.path()).mkdir("b");
    const QString a = sineWav(dir.path(), "a/song.wav");
    const QString b = sineWav(dir.path(), "b/song.wav");
    const QString other = sineWav(dir.path(), "other.wav");
    const QString done = sineWav(dir.path(), "other.tempo+1.pitch+0.mp3"); // an input that is also an output
    sineWav(dir.path(), "a/song.tempo+1.pitch+0.mp3");                     // existing output

    BatchOptions o;
    o.amounts.tempoStep = 1;
    o.outputFolder = QFile::encodeName(dir.path());
    const auto inputs = [](const QStringList& files) {
        std::vector<BatchInput> list;
        for (const QString& f : files)
            list.push_back(BatchInput{QFile::encodeName(f), {}, false, {}});
        return list;
    };
    auto plan = planBatch(o, inputs({a, b, other, done}));
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].action, BatchItem::Convert);
    EXPECT_EQ(plan[0].output, QFile::encodeName(dir.filePath("song.tempo+1.pitch+0.mp3")));
    EXPECT_EQ(plan[1].action, BatchItem::Refuse);
    EXPECT_TRUE(plan[1].reason.contains(a)) << plan[1].reason.toStdString();
    EXPECT_EQ(plan[2].action, BatchItem::Refuse);  // would overwrite the fourth input
    EXPECT_EQ(plan[3].action, BatchItem::Convert);

    // Files found in folders keep their folders below the output folder.
    std::vector<BatchInput> walked = inputs({a, b});
    walked[0].subfolder = "a/";
    walked[1].subfolder = "b/";
    plan = planBatch(o, walked);
    EXPECT_EQ(plan[0].action, BatchItem::Keep);
    EXPECT_EQ(plan[1].action, BatchItem::Convert);
    EXPECT_EQ(plan[1].output, QFile::encodeName(dir.filePath("b/song.tempo+1.pitch+0.mp3")));

    o.outputFolder = QFile::encodeName(dir.filePath("a"));
    EXPECT_EQ(planBatch(o, inputs({a}))[0].action, BatchItem::Keep);
    o.skipExisting = true;
    EXPECT_EQ(planBatch(o, inputs({a}))[0].action, BatchItem::Skip);
    o.skipExisting = false;
    o.force = true;
    EXPECT_EQ(planBatch(o, inputs({a}))[0].action, BatchItem::Convert);
}

// Every usage error is one line and a pointer to --help, on standard
// error, with status 2; nothing is written.
TEST(BatchCommand, UsageErrors)
{
    QTemporaryDir dir;
    const QString wav = sineWav(dir.path(), "in.wav", 0.2);
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"--tempo", "3"}, "no FILE given"},
        {{"--tempo", "x", wav}, "--tempo wants a whole number from -9 to 500, not \"x\""},
        {{"--tempo", "-10", wav}, "--tempo wants"},
        {{"--tempo", "501", wav}, "--tempo wants"},
        {{"--pitch", "61", wav}, "--pitch wants"},
        {{"--pitch", "2.5", wav}, "--pitch wants"},
        {{"--format", "ogg", wav}, "--format wants mp3, wav or flac"},
        {{"--jobs", "0", wav}, "--jobs wants"},
        {{"--output", wav, wav}, "in.wav is a file, not a folder"},
        {{"--tmepo", "3", wav}, "Unknown option 'tmepo'"},
        {{"-t", "2", wav}, "Unknown option 't'"},
        {{wav, "--tempo"}, "Missing value after '--tempo'"},
        {{"--force", "--skip-existing", wav}, "exclude each other"},
        {{"-", "-"}, "standard input (-) can be read only once"},
        {{"-o", "-", wav, wav}, "--output - writes one result, but 2 files are given"},
        {{"--speed", "75", "--tempo", "-2", wav}, "--speed and --tempo cannot be given together"},
        {{"--speed", "9", wav}, "--speed wants"},
        {{"--speed", "75.5", wav}, "--speed wants"},
        {{"--speed", "5110", wav}, "--speed wants"},
        {{"--cents", "100", wav}, "--cents wants"},
        {{"--cents", "-100", wav}, "--cents wants"},
        {{"--vocals", "karaoke", wav}, "--vocals wants reduce"},
        {{"--vocals-strength", "101", wav}, "--vocals-strength wants"},
        {{"--vocals-strength", "half", wav}, "--vocals-strength wants"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ZelRun r = zel(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith("zel: ")) << r.err.toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.says))) << r.err.toStdString();
        EXPECT_TRUE(lines[1].startsWith("Try 'zel --help'")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"in.wav"});

    const ZelRun help = zel({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--tempo <STEP>", "--output <FOLDER>", "--skip-existing", "--dry-run", "--quiet"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    const ZelRun version = zel({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("zel ")) << version.out.toStdString();
}

// Without a display, nothing aborts: a FILE alone (which asks for the window)
// says the window needs a display, an option converts or is a usage error.
// Also when a display is named that does not answer.
TEST(BatchCommand, WithoutDisplayNothingAborts)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "song.wav", 0.2);
    struct Case {
        QStringList args;
        QString display;  // empty: not set
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"song.wav"}, {}, 2, "the window needs a display"},
        {{"-t", "2", "song.wav"}, {}, 2, "Unknown option 't'"},
        {{"-q", "song.wav"}, {}, 0, ""},
        {{"song.wav"}, ":97", 2, "the window cannot start here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + " DISPLAY=" + c.display.toStdString());
        ZelStart start;
        start.environment = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", c.display}, {"XDG_RUNTIME_DIR", dir.path()}};
        const ZelRun r = zel(c.args, dir.path(), start);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(r.err.contains("Try 'zel --help'")) << r.err.toStdString();
        }
    }
}

// The window's display, looked for as Qt would look for it.
TEST(BatchCommand, DisplayIsLookedForWhereQtLooks)
{
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM, nullptr: not set
        const char* display;   // DISPLAY
        const char* wayland;   // WAYLAND_DISPLAY
        std::vector<const char*> args;
        bool missing;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {"zel", "a.mp3"}, true},
        {nullptr, ":0", nullptr, {"zel", "a.mp3"}, false},
        {nullptr, nullptr, "wayland-1", {"zel", "a.mp3"}, false},
        {"xcb", ":0", nullptr, {"zel", "a.mp3"}, false},
        {"xcb", nullptr, "wayland-1", {"zel", "a.mp3"}, true},
        {"wayland", nullptr, "wayland-1", {"zel", "a.mp3"}, false},
        {"wayland;xcb", ":1", nullptr, {"zel", "a.mp3"}, false},
        {"offscreen", nullptr, nullptr, {"zel", "a.mp3"}, false},
        {"vnc:size=800x600", nullptr, nullptr, {"zel", "a.mp3"}, false},
        {"xcb", nullptr, nullptr, {"zel", "-platform", "offscreen", "a.mp3"}, false},
        {"offscreen", nullptr, nullptr, {"zel", "-platform", "xcb", "a.mp3"}, true},
    };
    const QByteArray keep[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                               qgetenv("XDG_RUNTIME_DIR")};
    const QTemporaryDir runtime;  // no Wayland socket in it
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const auto set = [](const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    for (const Case& c : cases) {
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(!missingDisplay(int(c.args.size()), c.args.data()).isEmpty(), c.missing)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-") << " " << c.args[1];
    }
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 4; ++i)
        set(names[i], keep[i].isNull() ? nullptr : keep[i].constData());
}

// The README's own example, with no output folder yet: it is made.
TEST(BatchCommand, MissingOutputFolderIsMade)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("set");
    sineWav(dir.path(), "set/a.wav", 0.3);
    sineWav(dir.path(), "set/b.wav", 0.3);
    const ZelRun r = zel({"--pitch", "2", "--format", "flac", "-o", "out/deeper/", "set/a.wav", "set/b.wav"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(entries(dir.filePath("out/deeper")), (QStringList{"a.tempo+0.pitch+2.flac", "b.tempo+0.pitch+2.flac"}));

    // A dry run makes nothing, not even the folder.
    const ZelRun dry = zel({"--dry-run", "-o", "elsewhere", "set/a.wav"}, dir.path());
    EXPECT_EQ(dry.status, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.out.contains("set/a.wav -> " + dir.filePath("elsewhere/a.tempo+0.pitch+0.mp3"))) << dry.out.toStdString();
    EXPECT_TRUE(dry.out.contains("1 of 1 files would be written")) << dry.out.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere")));
}

// Output folders that cannot take files are named in one line: a file
// given as the folder, a folder that cannot be written (a read-only file
// system, or no write permission).
TEST(BatchCommand, OutputFolderProblemsNameTheFolder)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "speech.wav", 0.3);
    QDir(dir.path()).mkdir("locked");
    Mount readOnly(dir.filePath("locked"), MS_RDONLY, "size=64k");
    if (!readOnly.mounted()) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root, and no read-only file system could be mounted";
        ::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0555);
    }
    const ZelRun r = zel({"-o", "locked", "speech.wav"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("zel: cannot write in the output folder " + dir.filePath("locked") + ": "))
        << r.err.toStdString();
    EXPECT_FALSE(lines[0].contains("speech.wav"));
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    ::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0755);
}

// A full disk says so, in the system's words, and leaves nothing behind;
// for a file and for standard output alike.
TEST(BatchCommand, FullDiskSaysNoSpaceLeft)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "long.wav", 3.0);
    ZelStart full;
    full.output = "/dev/full";
    const ZelRun piped = zel({"--format", "wav", "-o", "-", "long.wav"}, dir.path(), full);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(piped.err.contains("zel: long.wav: No space left on device")) << piped.err.toStdString();

    QDir(dir.path()).mkdir("small");
    Mount tiny(dir.filePath("small"), 0, "size=128k");
    if (!tiny.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    for (const char* format : {"wav", "flac", "mp3"}) {
        SCOPED_TRACE(format);
        const ZelRun r = zel({"--tempo", "-9", "--format", format, "-o", "small", "long.wav"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains("zel: long.wav: No space left on device")) << r.err.toStdString();
        EXPECT_EQ(entries(dir.filePath("small")), QStringList());
    }
}

// A folder is walked: its sound files (by the extensions an open dialog
// offers) in name order, each output in the same subfolder below the output
// folder, so equal names in different folders never clash. Run again, the
// outputs written beside their inputs are not converted a second time; with
// --skip-existing the second run is a success.
TEST(BatchCommand, FoldersAreMirroredAndOwnOutputsLeftOut)
{
    QTemporaryDir dir;
    for (const char* folder : {"set", "set/a", "set/b", "set/b/deep", "set/.hidden", "set/empty"})
        QDir(dir.path()).mkdir(folder);
    sineWav(dir.path(), "set/top.wav", 0.3);
    sineWav(dir.path(), "set/a/same.wav", 0.3);
    sineWav(dir.path(), "set/b/same.wav", 0.3);
    sineWav(dir.path(), "set/b/deep/노래.WAV", 0.3);
    sineWav(dir.path(), "set/.hidden/no.wav", 0.3);
    sineWav(dir.path(), "set/notes.txt", 0.3);

    const ZelRun r = zel({"--tempo", "1", "--format", "flac", "--jobs", "1", "-o", "out", "set"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList made{"a/same.tempo+1.pitch+0.flac", "b/deep/노래.tempo+1.pitch+0.flac", "b/same.tempo+1.pitch+0.flac",
                           "top.tempo+1.pitch+0.flac"};
    EXPECT_EQ(tree(dir.filePath("out")), made);
    // In name order.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("set/a/same.wav -> ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[3].startsWith("set/top.wav -> ")) << lines[3].toStdString();

    // In place, twice: the second run finds its own outputs and leaves them out.
    const QStringList inPlace{"--tempo", "1", "--format", "flac", "--skip-existing", "-o", "set", "set"};
    ASSERT_EQ(zel(inPlace, dir.path()).status, 0);
    const QStringList once = tree(dir.filePath("set"));
    const ZelRun again = zel(inPlace, dir.path());
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("0 of 4 files written, 4 skipped")) << again.out.toStdString();
    EXPECT_EQ(tree(dir.filePath("set")), once);
    // The same through a shell's `*`: the original is there, its output left out.
    const ZelRun glob = zel({"--tempo", "1", "--format", "flac", "--skip-existing", "-o", "set", "set/top.wav",
                             "set/top.tempo+1.pitch+0.flac"},
                            dir.path());
    EXPECT_TRUE(glob.out.contains("0 of 1 files written, 1 skipped")) << glob.out.toStdString();
    // Named alone, a converted file is converted again.
    const ZelRun alone = zel({"--tempo", "1", "--format", "wav", "set/top.tempo+1.pitch+0.flac"}, dir.path());
    EXPECT_EQ(alone.status, 0) << alone.err.toStdString();

    const ZelRun empty = zel({"--tempo", "1", "set/empty"}, dir.path());
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(empty.err.contains("zel: set/empty: no sound or video files in this folder")) << empty.err.toStdString();
}

// "-" reads standard input (one stream, whatever its type), "-o -" writes the
// one result to standard output, which then carries nothing but the sound:
// every message goes to standard error.
TEST(BatchCommand, PipesInAndOut)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    const QString wav = sineWav(dir.path(), "in.wav", 1.43, 22050);
    // AAC in MP4 with its index at the end cannot be read from a pipe as it
    // comes; the copy of standard input can.
    ASSERT_TRUE(media::runFfmpeg("-i '" + wav.toStdString() + "' -c:a aac -movflags -faststart '" + dir.filePath("in.m4a").toStdString() + "'"));
    const qsizetype inFrames = 31531;  // 1.43 s at 22.05 kHz
    const qsizetype expected = Stretch{2, 0}.stretchedFrames(inFrames);

    struct Case {
        const char* input;
        const char* format;
        const char* starts;  // the first bytes of the output
    };
    const Case cases[] = {
        {"in.wav", "wav", "RIFF\xff\xff\xff\xffWAVE"},  // the length left open, as ffmpeg writes it to a pipe
        {"in.wav", "flac", "fLaC"},
        {"in.m4a", "mp3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.format);
        ZelStart start;
        start.input = dir.filePath(c.input);
        start.output = dir.filePath(QStringLiteral("piped.") + c.format);
        const ZelRun r = zel({"--tempo", "2", "--format", c.format, "-o", "-", "-"}, dir.path(), start);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("standard input -> standard output")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("1 of 1 files written")) << r.err.toStdString();
        const QByteArray sound = contents(start.output);
        EXPECT_TRUE(sound.startsWith(QByteArray(c.starts))) << sound.left(16).toHex().toStdString();
        if (std::string(c.format) == "mp3") {
            // No info frame: nothing can be patched in a pipe.
            EXPECT_FALSE(sound.left(1024).contains("Info"));
            EXPECT_FALSE(sound.left(1024).contains("Xing"));
            // Without the info frame a decoder also plays the encoder's delay
            // and padding, and AAC fills up its last frame.
            EXPECT_NEAR(decodedFrames(start.output, 2), expected, 0.2 * 22050);
        } else {
            EXPECT_EQ(decodedFrames(start.output, 2), expected);
        }
    }

    // Standard input into a file: named after "stdin".
    ZelStart start;
    start.input = wav;
    const ZelRun named = zel({"--tempo", "2", "--format", "wav", "-"}, dir.path(), start);
    EXPECT_EQ(named.status, 0) << named.err.toStdString();
    EXPECT_EQ(decodedFrames(dir.filePath("stdin.tempo+2.pitch+0.wav"), 2), expected);
}

// A long MP3 to standard output is written in segments on both cores like
// one to a file, only without the info frame the file gets first: nothing can
// be patched in a pipe.
TEST(BatchCommand, LongMp3ToAPipeIsTheFileWithoutItsInfoFrame)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "long.wav", 20.0);
    ZelStart start;
    start.environment.insert("ZEL_THREADS", "2");
    const ZelRun toFile = zel({"--pitch", "1", "-o", "out", "long.wav"}, dir.path(), start);
    ASSERT_EQ(toFile.status, 0) << toFile.err.toStdString();
    start.output = dir.filePath("piped.mp3");
    const ZelRun piped = zel({"--pitch", "1", "-o", "-", "long.wav"}, dir.path(), start);
    ASSERT_EQ(piped.status, 0) << piped.err.toStdString();

    const QByteArray file = contents(dir.filePath("out/long.tempo+0.pitch+1.mp3"));
    const QByteArray pipe = contents(start.output);
    ASSERT_GT(pipe.size(), 100000);
    EXPECT_TRUE(file.left(1024).contains("Info"));
    EXPECT_FALSE(pipe.left(1024).contains("Info"));
    EXPECT_FALSE(pipe.left(1024).contains("Xing"));
    // The file's first frame is the info frame; the rest is the pipe's.
    ASSERT_GT(file.size(), pipe.size());
    EXPECT_TRUE(file.right(pipe.size()) == pipe);
    EXPECT_EQ(decodedFrames(dir.filePath("out/long.tempo+0.pitch+1.mp3"), 2), 20 * 44100);
    // Without the info frame a decoder also plays the encoder's delay and
    // padding: less than two frames more.
    EXPECT_GE(decodedFrames(start.output, 2), 20 * 44100);
    EXPECT_LT(decodedFrames(start.output, 2), 20 * 44100 + 2 * 1152);
}

// Progress goes to standard error only; results to standard output, which
// thus stays a clean list when redirected. --quiet leaves errors alone.
TEST(BatchCommand, ProgressResultsAndErrorsApart)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "one.wav", 0.5);
    media::writeFile(dir.filePath("broken.mp3").toStdString(), media::randomBytes(3000, 5));
    const ZelRun r = zel({"-o", "out", "one.wav", "broken.mp3"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "one.wav -> " + dir.filePath("out/one.tempo+0.pitch+0.mp3") + "\n1 of 2 files written, 1 failed\n");
    EXPECT_TRUE(r.err.startsWith("zel: broken.mp3: ")) << r.err.toStdString();

    const ZelRun quiet = zel({"-q", "--force", "-o", "out", "one.wav", "broken.mp3"}, dir.path());
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.count('\n'), 1) << quiet.err.toStdString();
}

// On a terminal the bars are drawn on standard error and redrawn in place.
// A terminal made narrower wraps each bar line drawn before onto more rows:
// the redraw goes back over all of them, row by row, leaving no copy behind.
TEST(BatchCommand, ProgressBarsFollowTheTerminalsWidth)
{
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    int columns = 80;
    {
        BatchProgress display(out, err, true, false, [&columns] { return columns; });
        display.started(0, QStringLiteral("a rather long name of a song that fills the line.mp3"));
        display.started(1, QStringLiteral("노래"));
        display.progress(0, 42);
        display.refresh();
        std::fflush(err);
        const size_t drawn = errSize;
        EXPECT_NE(std::string(errText).find("[##########----------------]  42% a rather"), std::string::npos) << errText;
        EXPECT_EQ(outSize, 0u);

        // 80 columns -> 40: the first line (79 wide) now takes two rows, the
        // second (38 wide) one.
        columns = 40;
        display.refresh();
        std::fflush(err);
        const std::string redraw(errText + drawn, errSize - drawn);
        const std::string erase = "\x1b[3A\r\x1b[2K\x1b[B\x1b[2K\x1b[B\x1b[2K\x1b[2A";
        EXPECT_EQ(redraw.rfind(erase, 0), 0u) << redraw;
        // Never "clear to the end of the screen": from the top left corner
        // some terminals keep the whole screen in the scrollback then.
        EXPECT_EQ(std::string(errText).find("\x1b[J"), std::string::npos);
        const QString first = QString::fromStdString(redraw.substr(erase.size(), redraw.find('\n') - erase.size()));
        EXPECT_EQ(first.size(), 39) << first.toStdString();
        EXPECT_TRUE(first.endsWith(QStringLiteral("…"))) << first.toStdString();

        display.written(0, QStringLiteral("a.mp3"), QStringLiteral("/out/a.tempo+0.pitch+0.mp3"));
        display.summary(QStringLiteral("1 of 2 files written"));
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(std::string(outText), "a.mp3 -> /out/a.tempo+0.pitch+0.mp3\n1 of 2 files written\n");
    std::free(outText);
    std::free(errText);
}

namespace {

// How long a tone sounds: up to its last swing beyond a quarter of its
// peak (the library's flush pads the end with a little silence).
size_t soundingFrames(const std::vector<int16_t>& s)
{
    int peak = 0;
    for (int16_t v : s)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    size_t last = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(static_cast<int>(s[i])) > peak / 4)
            last = i;
    return last + 1;
}

} // namespace

// --speed gives the exact speed and --cents tunes the pitch steps finely:
// 75 % and 30 cents down make a 2-second 440 Hz tone 2.667 s of 432.5 Hz.
// (The length within 0.8 %: the next percent is 0.9 % or more away.)
TEST(BatchCommand, ExactSpeedAndCents)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "in.wav", 2.0);
    struct Case {
        QStringList args;
        const char* output;
        double speed, cents;
    };
    const Case cases[] = {
        {{"--speed", "75", "--cents", "-30"}, "in.speed75.pitch+0.cents-30.wav", 0.75, -30},
        {{"--pitch", "2", "--cents", "50", "--speed", "120"}, "in.tempo+2.pitch+2.cents+50.wav", 1.2, 250},
        {{"--speed", "109", "--pitch", "-1"}, "in.speed109.pitch-1.wav", 1.09, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ZelRun r = zel(c.args + QStringList{"--format", "wav", "in.wav"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString out = dir.filePath(c.output);
        ASSERT_TRUE(QFile::exists(out)) << decoded::entries(dir.path()).join(' ').toStdString();
        const std::vector<int16_t> first = decoded::decodeFirstChannel(out, 2);
        const double frames = 2.0 * 44100 / c.speed;
        EXPECT_NEAR(static_cast<double>(soundingFrames(first)), frames, 0.008 * frames);
        const double hz = 440 * std::pow(2.0, c.cents / 1200);
        EXPECT_NEAR(decoded::toneFrequency(first, 44100), hz, 0.001 * hz);
    }
}

// --vocals reduce takes the middle out of a stereo file; --vocals-strength
// says how much, and on its own implies it.
TEST(BatchCommand, VocalsOptions)
{
    struct Case {
        QStringList args;
        VocalReduction expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--vocals", "reduce"}, {true, 100}},
        {{"--vocals-strength", "40"}, {true, 40}},
        {{"--vocals", "reduce", "--vocals-strength", "0"}, {true, 0}},
    };
    for (const Case& c : cases) {
        const BatchParse parse = parseBatchArguments(QStringList{"zel", "--tempo", "1"} + c.args + QStringList{"x.wav"}, 1);
        ASSERT_EQ(parse.outcome, BatchParse::Run) << parse.message.toStdString();
        EXPECT_EQ(parse.options.vocals, c.expected) << c.args.join(' ').toStdString();
    }

    QTemporaryDir dir;
    sineWav(dir.path(), "middle.wav");  // the same tone in both channels
    QDir(dir.path()).mkdir("plain");
    QDir(dir.path()).mkdir("sung");
    ASSERT_EQ(zel({"--format", "wav", "-o", "plain", "middle.wav"}, dir.path()).status, 0);
    ASSERT_EQ(zel({"--vocals", "reduce", "--format", "wav", "-o", "sung", "middle.wav"}, dir.path()).status, 0);
    const auto rms = [](const std::vector<int16_t>& x) {
        double power = 0;
        for (size_t i = x.size() / 4; i < x.size() * 3 / 4; ++i)
            power += double(x[i]) * x[i];
        return std::sqrt(power / double(std::max<size_t>(x.size() / 2, 1)));
    };
    const double plain = rms(decoded::decodeFirstChannel(dir.filePath("plain/middle.tempo+0.pitch+0.wav"), 2));
    const double sung = rms(decoded::decodeFirstChannel(dir.filePath("sung/middle.tempo+0.pitch+0.wav"), 2));
    EXPECT_GT(plain, 5000);
    EXPECT_LT(sung, plain / 10);
}

// One broken file among good ones: the good ones are written, the broken one
// gets one line with its name and reason and no output; the status says so.
TEST(BatchCommand, BrokenFileDoesNotStopTheOthers)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "one.wav");
    sineWav(dir.path(), "노래 two.wav");
    media::writeFile(dir.filePath("broken.mp3").toStdString(), media::randomBytes(30000, 7));
    QDir(dir.path()).mkdir("out");

    const ZelRun r = zel({"--tempo", "-2", "--pitch", "3", "--output", "out", "--format", "flac", "--jobs", "2",
                       "one.wav", "broken.mp3", "노래 two.wav"},
                      dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(dir.filePath("out")),
              (QStringList{"one.tempo-2.pitch+3.flac", "노래 two.tempo-2.pitch+3.flac"}));
    const QStringList errors = r.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(errors[0].startsWith("zel: broken.mp3: ")) << errors[0].toStdString();
    EXPECT_TRUE(r.out.contains("2 of 3 files written, 1 failed")) << r.out.toStdString();
    // Not a terminal: plain lines, no cursor movement.
    EXPECT_FALSE(r.out.contains('\x1b'));
    EXPECT_FALSE(r.err.contains('\x1b'));
    EXPECT_TRUE(r.out.contains("one.wav -> " + dir.filePath("out/one.tempo-2.pitch+3.flac")));

    const ZelRun good = zel({"--pitch", "1", "one.wav"}, dir.path());
    EXPECT_EQ(good.status, 0) << good.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("one.tempo+0.pitch+1.mp3")));
}

TEST(BatchCommand, ExistingOutputIsKeptUnlessForcedOrSkipped)
{
    QTemporaryDir dir;
    sineWav(dir.path(), "in.wav", 0.5);
    const QString out = dir.filePath("in.tempo+2.pitch+0.wav");
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();

    const ZelRun kept = zel({"--tempo", "2", "--format", "wav", "in.wav"}, dir.path());
    EXPECT_EQ(kept.status, 1);
    EXPECT_TRUE(kept.err.contains("in.wav: " + out + " exists and is kept")) << kept.err.toStdString();
    EXPECT_EQ(contents(out), QByteArray("mine"));

    const ZelRun skipped = zel({"--tempo", "2", "--format", "wav", "--skip-existing", "in.wav"}, dir.path());
    EXPECT_EQ(skipped.status, 0);
    EXPECT_TRUE(skipped.out.contains("in.wav: " + out + " exists, skipped")) << skipped.out.toStdString();
    EXPECT_TRUE(skipped.err.isEmpty()) << skipped.err.toStdString();
    EXPECT_EQ(contents(out), QByteArray("mine"));

    const ZelRun forced = zel({"--tempo", "2", "--format", "wav", "--force", "in.wav"}, dir.path());
    EXPECT_EQ(forced.status, 0) << forced.err.toStdString();
    EXPECT_TRUE(contents(out).startsWith("RIFF"));
    EXPECT_EQ(entries(dir.path()), (QStringList{"in.tempo+2.pitch+0.wav", "in.wav"}));
}

// Many files with the same content at once into one folder: every output is
// what a file converted alone gives, and nothing else is left behind, so no
// two jobs can have written through the same temporary file.
TEST(BatchCommand, ParallelJobsKeepTheirFilesApart)
{
    QTemporaryDir dir;
    const QString src = sineWav(dir.path(), "solo.wav", 2.0);
    QStringList args{"--tempo", "3", "--pitch", "2", "--jobs", "4", "--output", "out"};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("copy%1.wav").arg(i);
        ASSERT_TRUE(QFile::copy(src, dir.filePath(name)));
        args << name;
    }
    QDir(dir.path()).mkdir("out");
    QDir(dir.path()).mkdir("solo");
    ASSERT_EQ(zel({"--tempo", "3", "--pitch", "2", "--output", "solo", "solo.wav"}, dir.path()).status, 0);
    const QByteArray alone = contents(dir.filePath("solo/solo.tempo+3.pitch+2.mp3"));
    ASSERT_GT(alone.size(), 10000);

    const ZelRun r = zel(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList made = entries(dir.filePath("out"));
    EXPECT_EQ(made.size(), 6) << made.join(' ').toStdString();
    for (const QString& name : made)
        EXPECT_TRUE(contents(dir.filePath("out/" + name)) == alone) << name.toStdString();
}

// Names in CP949 (archives made on Korean Windows) keep their bytes in the
// output names, whether named on the command line or found in a folder; two
// names that differ only in bytes that are not UTF-8 never clash. Messages
// show the stray bytes as U+FFFD.
TEST(BatchCommand, NonUtf8NamesKeepTheirBytes)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray song = "\xb3\xeb\xb7\xa1";  // "노래" in CP949
    const QByteArray other = "\xb0\xa1";         // "가" in CP949
    std::filesystem::create_directories((root + "/in/" + song).toStdString());
    const WAVEFORMATEX f = makePcmFormat(1, 22050, 16);
    for (const QByteArray& name : {"in/" + song + ".wav", "in/" + other + ".wav", "in/" + song + "/" + other + ".wav"})
        media::writeFile((root + "/" + name).toStdString(), media::wavBytes(f, testsupport::sine16(440, 0.3, 22050, 1)));

    // QProcess passes arguments as UTF-8, so the program is started through the shell.
    const QByteArray zelCommand = "QT_QPA_PLATFORM=xcb DISPLAY= '" ZEL_BUILD_DIR "/zel' --pitch 2 --format wav";
    const QByteArray cmd = "cd '" + root + "' && " + zelCommand + " -o named in/*.wav >out.txt 2>&1 && " + zelCommand
                           + " -o walked in >>out.txt 2>&1";
    EXPECT_EQ(std::system(cmd.constData()), 0) << contents(dir.filePath("out.txt")).toStdString();
    const auto names = [&root](const QByteArray& folder) {
        const std::string base = (root + "/" + folder).toStdString();
        std::vector<QByteArray> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(base))
            if (e.is_regular_file())
                found.push_back(QByteArray::fromStdString(e.path().lexically_relative(base).native()));
        std::sort(found.begin(), found.end());
        return found;
    };
    const QByteArray suffix = ".tempo+0.pitch+2.wav";
    EXPECT_EQ(names("named"), (std::vector<QByteArray>{other + suffix, song + suffix}));
    EXPECT_EQ(names("walked"), (std::vector<QByteArray>{other + suffix, song + suffix, song + "/" + other + suffix}));
    EXPECT_TRUE(contents(dir.filePath("out.txt")).contains("\xef\xbf\xbd")) << "a message shows U+FFFD";
    // Qt cannot name such files to remove them with the folder.
    for (const char* folder : {"/in", "/named", "/walked"})
        std::filesystem::remove_all((root + folder).toStdString());
}

// --fine and --formant choose the finer engine (--formant with the voice's
// formants kept); the help says what they cost; a folder of files comes out
// mirrored, named by the exact amounts, exactly as long as the speed makes
// the decoded sound, with the pitch moved.
TEST(BatchCommand, FinerEngineOptions)
{
    struct Case {
        QStringList args;
        StretchEngine engine;
    };
    const Case cases[] = {
        {{"zel", "a.wav"}, StretchEngine::Standard},
        {{"zel", "--fine", "a.wav"}, StretchEngine::Finer},
        {{"zel", "--formant", "a.wav"}, StretchEngine::FinerFormants},
        {{"zel", "--fine", "--formant", "a.wav"}, StretchEngine::FinerFormants},
    };
    for (const Case& c : cases) {
        const BatchParse parsed = parseBatchArguments(c.args, 1);
        ASSERT_EQ(parsed.outcome, BatchParse::Run) << c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.options.engine, c.engine) << c.args.join(' ').toStdString();
    }

    QTemporaryDir dir;
    const ZelRun help = zel({"--help"}, dir.path());
    EXPECT_TRUE(help.out.contains("--fine")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--formant")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("CPU time")) << help.out.toStdString();

    for (const char* folder : {"set", "set/deep"})
        QDir(dir.path()).mkdir(folder);
    sineWav(dir.path(), "set/one.wav", 1.0);
    sineWav(dir.path(), "set/deep/two.wav", 2.3);
    struct Run {
        const char* engine;
        QStringList amounts;
        const char* suffix;
        double speed, cents;
    };
    const Run runs[] = {
        {"--formant", {"--tempo", "3", "--pitch", "5"}, ".tempo+3.pitch+5.wav", 1.3, 500},
        {"--fine", {"--speed", "75", "--pitch", "-1", "--cents", "-30"}, ".speed75.pitch-1.cents-30.wav", 0.75, -130},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.engine);
        const QString out = dir.filePath(QStringLiteral("out") + run.engine);
        const ZelRun r = zel(QStringList{run.engine} + run.amounts + QStringList{"--format", "wav", "-o", out, "set"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(tree(out), (QStringList{QStringLiteral("deep/two") + run.suffix, QStringLiteral("one") + run.suffix}));
        for (const auto& [name, seconds] : {std::pair{"one", 1.0}, std::pair{"deep/two", 2.3}}) {
            SCOPED_TRACE(name);
            const std::vector<int16_t> left = decoded::decodeFirstChannel(out + '/' + name + run.suffix, 2);
            const double frames = seconds * 44100 / run.speed;
            EXPECT_NEAR(static_cast<double>(left.size()), frames, 2.0);
            const double hz = 440 * std::pow(2.0, run.cents / 1200);
            EXPECT_NEAR(decoded::toneFrequency(left, 44100), hz, 0.002 * hz);
        }
    }
}
