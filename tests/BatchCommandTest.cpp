// The command-line mode: `zel --tempo T --pitch P ... FILE...`, run as a
// program without a display, plus the choices it makes before running.
#include "cli/BatchOptions.h"
#include "cli/BatchPlan.h"
#include "DecodedSound.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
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

// The program as a user starts it, with no display at all: a window would
// fail to start on the only platform offered.
ZelRun zel(const QStringList& args, const QString& folder)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral(ZEL_BUILD_DIR "/zel"), args);
    ZelRun r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "zel did not finish: " << p.readAllStandardError().toStdString();
        return r;
    }
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString sineWav(const QString& folder, const QString& name, double seconds = 1.0)
{
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    const QString path = QDir(folder).filePath(name);
    media::writeFile(QFile::encodeName(path).toStdString(), media::wavBytes(f, testsupport::sine16(440, seconds, 44100, 2)));
    return path;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
        {{"zel", "--", "--tempo"}, false},
        {{"zel", "--tempo", "3", "song.mp3"}, true},
        {{"zel", "song.mp3", "--pitch=-2"}, true},
        {{"zel", "--help"}, true},
        {{"zel", "-h"}, true},
        {{"zel", "-v"}, true},
        {{"zel", "-j4", "a.mp3"}, true},
        {{"zel", "--tmepo", "3"}, true}, // a typo is a usage error, not a file for the window
    };
    for (const Case& c : cases)
        EXPECT_EQ(wantsBatch(int(c.args.size()), c.args.data()), c.batch) << c.args.back();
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
        {"bad\xff.wav", 1, 0, SaveFormat::Mp3, "bad\xef\xbf\xbd.tempo+1.pitch+0.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batchOutputName(c.input, c.tempo, c.pitch, c.format), QString::fromUtf8(c.name)) << c.input;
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
    o.outputFolder = dir.path();
    for (const QString& f : {a, b, other, done})
        o.files.push_back(QFile::encodeName(f));
    auto plan = planBatch(o);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].action, BatchItem::Convert);
    EXPECT_EQ(plan[0].output, QDir(dir.path()).filePath("song.tempo+1.pitch+0.mp3"));
    EXPECT_EQ(plan[1].action, BatchItem::Refuse);
    EXPECT_TRUE(plan[1].reason.contains(a)) << plan[1].reason.toStdString();
    EXPECT_EQ(plan[2].action, BatchItem::Refuse);  // would overwrite the fourth input
    EXPECT_EQ(plan[3].action, BatchItem::Convert);

    o.outputFolder = dir.filePath("a");
    o.files = {QFile::encodeName(a)};
    EXPECT_EQ(planBatch(o)[0].action, BatchItem::Keep);
    o.force = true;
    EXPECT_EQ(planBatch(o)[0].action, BatchItem::Convert);
}

TEST(BatchCommand, UsageErrors)
{
    QTemporaryDir dir;
    const QString wav = sineWav(dir.path(), "in.wav", 0.2);
    const std::vector<QStringList> cases = {
        {"--tempo", "3"},                        // no file
        {"--tempo", "x", wav},
        {"--tempo", "-10", wav},
        {"--tempo", "501", wav},
        {"--pitch", "61", wav},
        {"--pitch", "2.5", wav},
        {"--format", "ogg", wav},
        {"--jobs", "0", wav},
        {"--output", dir.filePath("nowhere"), wav},
        {"--tmepo", "3", wav},
        {wav, "--tempo"},                        // missing value
    };
    for (const QStringList& args : cases) {
        const ZelRun r = zel(args, dir.path());
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("zel: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Usage:")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"in.wav"});

    const ZelRun help = zel({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--tempo <STEP>")) << help.out.toStdString();
    const ZelRun version = zel({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("zel ")) << version.out.toStdString();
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
    EXPECT_TRUE(r.out.contains("one.wav -> " + dir.filePath("out/one.tempo-2.pitch+3.flac")));

    const ZelRun good = zel({"--pitch", "1", "one.wav"}, dir.path());
    EXPECT_EQ(good.status, 0) << good.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("one.tempo+0.pitch+1.mp3")));
}

TEST(BatchCommand, ExistingOutputIsKeptUnlessForced)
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

// A name that is not UTF-8 is read by its bytes; the output name shows the
// stray byte as U+FFFD.
TEST(BatchCommand, NonUtf8FileName)
{
    QTemporaryDir dir;
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9.wav";
    const WAVEFORMATEX f = makePcmFormat(1, 22050, 16);
    media::writeFile(raw.toStdString(), media::wavBytes(f, testsupport::sine16(440, 0.5, 22050, 1)));
    // QProcess passes arguments as UTF-8, so the program is started through the shell.
    const QByteArray cmd = "cd '" + QFile::encodeName(dir.path()) + "' && QT_QPA_PLATFORM=xcb DISPLAY= '" ZEL_BUILD_DIR
                           "/zel' --pitch 2 --format wav \"$(printf 'caf\\351.wav')\" >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.constData()), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromUtf8("caf\xef\xbf\xbd.tempo+0.pitch+2.wav"))))
        << entries(dir.path()).join(' ').toStdString();
    // Qt cannot name the input to remove it with the folder.
    std::filesystem::remove(raw.toStdString());
}

// --fine and --formant choose the finer engine (--formant with the voice's
// formants kept); the help says what they cost; a folder of files comes out
// at the exact stretched length with the pitch moved.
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

    sineWav(dir.path(), "one.wav", 1.0);
    sineWav(dir.path(), "two.wav", 2.0);
    QDir(dir.path()).mkdir("out");
    const ZelRun r = zel({"--formant", "--tempo", "3", "--pitch", "5", "--format", "wav", "-o", "out", "one.wav", "two.wav"},
                         dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(entries(dir.filePath("out")), (QStringList{"one.tempo+3.pitch+5.wav", "two.tempo+3.pitch+5.wav"}));
    for (const auto& [name, seconds] : {std::pair{"one", 1.0}, std::pair{"two", 2.0}}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> left = decoded::decodeFirstChannel(dir.filePath(QStringLiteral("out/%1.tempo+3.pitch+5.wav").arg(name)), 2);
        // Whole 16384-byte blocks as the window loads them, then 10 / 13 of that.
        const int64_t loaded = (static_cast<int64_t>(seconds * 44100) * 4 + 16383) / 16384 * 16384 / 4;
        EXPECT_EQ(static_cast<int64_t>(left.size()), (Stretch{3, 5}.stretchedFrames(loaded)));
        EXPECT_NEAR(decoded::toneFrequency(left, 44100), 440 * std::pow(2.0, 5.0 / 12), 440 * 0.02);
    }
}
