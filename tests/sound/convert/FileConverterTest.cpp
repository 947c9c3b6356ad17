// The streaming converter of the command line and the WAV and FLAC saves,
// checked from outside: outputs decoded and probed with the ffmpeg tools and
// compared with what the window's own processing and save give.
#include "sound/convert/FileConverter.h"
#include "sound/files/Id3Tag.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/session/SaveWorker.h"
#include "sound/base/SegmentPlan.h"
#include "platform/MediaDecoder.h"
#include "DecodedSound.h"
#include "JoinMeasures.h"
#include "MediaFixtures.h"
#include "Mp3FileCheck.h"
#include "TestSupport.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using decoded::entries;
using decoded::runTool;

namespace {

WAVEFORMATEX pcmFormat(int channels, uint32_t rate, int bits)
{
    return makePcmFormat(static_cast<uint16_t>(channels), rate, static_cast<uint16_t>(bits));
}

// A sine WAV file of the given format; returns its path.
QString writeSineWav(const QTemporaryDir& dir, const QString& name, const WAVEFORMATEX& f, double hz, double seconds)
{
    const auto pcm = f.wBitsPerSample == 8 ? testsupport::sine8(hz, seconds, f.nSamplesPerSec, f.nChannels)
                                           : testsupport::sine16(hz, seconds, f.nSamplesPerSec, f.nChannels);
    const QString path = dir.filePath(name);
    media::writeFile(path.toStdString(), media::wavBytes(f, pcm));
    return path;
}

struct Probe {
    int rate = 0;
    int channels = 0;
    int bitRate = 0;
    QString codec;
};

Probe probe(const QString& path)
{
    const QByteArray out = runTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                               "stream=codec_name,sample_rate,channels,bit_rate", "-of", "default=nw=1", path});
    Probe p;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        if (kv[0] == "sample_rate") p.rate = kv[1].toInt();
        if (kv[0] == "channels") p.channels = kv[1].toInt();
        if (kv[0] == "bit_rate") p.bitRate = kv[1].toInt();
        if (kv[0] == "codec_name") p.codec = QString::fromLatin1(kv[1]);
    }
    return p;
}

QByteArray decodeAll(const QString& path)
{
    return runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
}

// The file's own tags as ffprobe reads them (keys in lower case).
QMap<QString, QString> formatTags(const QString& path)
{
    QMap<QString, QString> tags;
    const QByteArray out = runTool("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", path});
    for (const QByteArray& line : out.split('\n')) {
        if (!line.startsWith("TAG:"))
            continue;
        const qsizetype eq = line.indexOf('=');
        tags.insert(QString::fromUtf8(line.mid(4, eq - 4)).toLower(), QString::fromUtf8(line.mid(eq + 1)));
    }
    return tags;
}

// The bytes of the file's attached picture; empty when it has none.
QByteArray coverOf(const QString& path)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "image2pipe", "-"});
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

ConvertResult convert(const QString& in, const QString& out, SaveFormat type, int tempo, int pitch,
                      std::stop_token stop = {})
{
    ConvertJob job;
    job.inputPath = QFile::encodeName(in).toStdString();
    job.outputPath = out;
    job.type = type;
    job.amounts = Stretch{tempo, pitch};
    return convertFile(job, stop);
}

// Frames of sound the decoder gives for `path`, as decoded.
size_t decodedFrames(const QString& path)
{
    MediaDecoder d;
    if (!d.open(QFile::encodeName(path).toStdString()))
        return 0;
    std::vector<uint8_t> block(MediaDecoder::kBlockBytes);
    size_t bytes = 0;
    int filled = 0;
    while (d.fill(block.data(), filled) == MediaDecoder::Fill::Block)
        bytes += static_cast<size_t>(filled);
    return bytes / d.format().nBlockAlign;
}

// The window's way: load, process the whole range, save as `type`.
bool windowSave(const QString& in, const QString& out, SaveFormat type, int tempo, int pitch, const QString& temp)
{
    MediaDecoder d;
    if (!d.open(QFile::encodeName(in).toStdString()))
        return false;
    ChunkList chunks;
    std::vector<uint8_t> pcm, block(MediaDecoder::kBlockBytes);
    int filled = 0;
    while (d.fill(block.data(), filled) == MediaDecoder::Fill::Block)
        pcm.insert(pcm.end(), block.begin(), block.begin() + filled);
    testsupport::appendChunks(chunks, pcm, d.format());
    ProcessingJob p;
    p.sound = SoundRange{&chunks, d.format(), ChunkRange{0, chunks.count() - 1}};
    p.amounts = Stretch{tempo, pitch};
    p.tempFolder = temp;
    if (runProcessing(p, {}) != ProcessingResult::Done)
        return false;
    SaveJob s;
    s.sound = p.sound;
    s.savePath = out;
    s.type = type;
    return runSave(s, {});
}

} // namespace

// Length, pitch and file properties after a conversion, over the types, the
// sample widths and rates, mono and stereo, and steps both ways up to the
// extremes. The length is the decoded input's x 10 / (10 + tempo step),
// within 10 ms (exact for WAV and FLAC): no padding from the decoder's blocks
// reaches the file, and a clip too short for the engine to give anything at
// +500 (51 times faster) still gets its length.
TEST(FileConverter, TempoPitchFormatAndExactLengthTable)
{
    struct Case {
        SaveFormat type;
        int channels, rate, bits, tempo, pitch;
        double seconds;
        int outRate; // MP3 raises low rates and lowers high ones
    };
    const Case cases[] = {
        {SaveFormat::Mp3, 2, 44100, 16, 3, 2, 2.0, 44100},
        {SaveFormat::Wav, 2, 44100, 16, -2, -3, 2.0, 44100},
        {SaveFormat::Flac, 1, 22050, 16, 10, 12, 2.0, 22050},
        {SaveFormat::Mp3, 1, 8000, 8, 0, 5, 2.0, 16000},
        {SaveFormat::Mp3, 1, 11025, 16, -5, 0, 2.0, 22050},
        {SaveFormat::Flac, 2, 48000, 8, 5, -12, 2.0, 48000},
        {SaveFormat::Wav, 1, 8000, 8, 0, 0, 2.0, 8000},
        {SaveFormat::Wav, 1, 22050, 16, 0, 0, 1.43, 22050},
        {SaveFormat::Wav, 1, 8000, 16, -9, 0, 1.43, 8000},
        {SaveFormat::Flac, 2, 96000, 16, 3, 0, 1.43, 96000},
        {SaveFormat::Mp3, 2, 96000, 16, 0, 2, 1.43, 48000},
        {SaveFormat::Wav, 2, 16000, 16, 500, 0, 0.5, 16000},
        {SaveFormat::Mp3, 1, 22050, 16, 500, 3, 0.7, 22050},
        {SaveFormat::Flac, 1, 32000, 8, -9, 0, 0.37, 32000},
        {SaveFormat::Wav, 2, 11025, 8, 3, -2, 1.1, 11025},
        {SaveFormat::Mp3, 2, 48000, 16, -9, 0, 0.73, 48000},
        {SaveFormat::Flac, 2, 44100, 16, 500, -5, 0.31, 44100},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const QString ext = saveFormatExtension(c.type);
        SCOPED_TRACE(ext.toStdString() + " " + std::to_string(c.channels) + "ch " + std::to_string(c.rate) + " Hz "
                     + std::to_string(c.bits) + "-bit " + std::to_string(c.seconds) + " s tempo " + std::to_string(c.tempo)
                     + " pitch " + std::to_string(c.pitch));
        const QString in = writeSineWav(dir, QStringLiteral("in%1.wav").arg(n), pcmFormat(c.channels, c.rate, c.bits), 440, c.seconds);
        const QString out = dir.filePath(QStringLiteral("out%1.%2").arg(n++).arg(ext));
        const ConvertResult r = convert(in, out, c.type, c.tempo, c.pitch);
        ASSERT_TRUE(r.written) << r.reason.toStdString();

        const Probe p = probe(out);
        EXPECT_EQ(p.rate, c.outRate);
        EXPECT_EQ(p.channels, c.channels);
        if (c.type == SaveFormat::Mp3) {
            EXPECT_EQ(p.bitRate, 128000);
        } else {
            EXPECT_EQ(p.codec, c.type == SaveFormat::Flac ? "flac" : "pcm_s16le");
        }

        const std::vector<int16_t> first = decoded::decodeFirstChannel(out, c.channels);
        const double expected = double(Stretch{c.tempo, c.pitch}.stretchedFrames(int64_t(decodedFrames(in)))) * c.outRate / c.rate;
        EXPECT_NEAR(double(first.size()), expected, 0.010 * c.outRate);
        if (c.type != SaveFormat::Mp3) {
            EXPECT_EQ(double(first.size()), expected) << "lossless files hold exactly the stretched length";
        }
        // At the extremes the grains SoundTouch splices (51 times faster, or
        // ten times slower) leave too little of a steady tone to measure.
        if (c.tempo > -9 && c.tempo < 500) {
            const double tone = 440.0 * std::pow(2.0, c.pitch / 12.0);
            EXPECT_NEAR(decoded::toneFrequency(first, c.outRate), tone, tone * 0.015);
        }
    }
}

// The command line saves what the window would: the same samples after
// loading, processing and the save, for 16-bit stereo and widened 8-bit
// sound. Only the end differs: the window processes its loaded blocks, the
// last filled up with silence, the command line the decoded sound alone.
TEST(FileConverter, LosslessOutputEqualsTheWindowsSaveUpToItsEnd)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    struct Case {
        QString input;
        int tempo, pitch;
        int rate, channels;
    };
    QTemporaryDir dir;
    const std::filesystem::path mp3 = media::fixture("tone.mp3");
    ASSERT_FALSE(mp3.empty());
    const Case cases[] = {
        {QString::fromStdString(mp3.string()), 3, 2, 44100, 2},
        {writeSineWav(dir, "eight.wav", pcmFormat(1, 8000, 8), 300, 1.3), -2, -3, 8000, 1},
        {writeSineWav(dir, "plain.wav", pcmFormat(2, 44100, 16), 500, 1.0), 0, 0, 44100, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        for (SaveFormat type : {SaveFormat::Flac, SaveFormat::Wav}) {
            const QString ext = saveFormatExtension(type);
            const QString ours = dir.filePath(QStringLiteral("cli%1.%2").arg(n).arg(ext));
            const QString window = dir.filePath(QStringLiteral("window%1.%2").arg(n++).arg(ext));
            ASSERT_TRUE(convert(c.input, ours, type, c.tempo, c.pitch).written);
            ASSERT_TRUE(windowSave(c.input, window, type, c.tempo, c.pitch, dir.path()));
            const QByteArray a = decodeAll(ours), b = decodeAll(window);
            const qsizetype frameBytes = 2 * c.channels;
            const Stretch amounts{c.tempo, c.pitch};
            EXPECT_EQ(a.size() / frameBytes, amounts.stretchedFrames(int64_t(decodedFrames(c.input))));
            const qsizetype end = c.tempo == 0 && c.pitch == 0 ? a.size() : a.size() - frameBytes * c.rate / 4;
            ASSERT_GT(end, 10000);
            ASSERT_GE(b.size(), end);
            EXPECT_TRUE(a.left(end) == b.left(end)) << ext.toStdString();
        }
    }
}

// The command line's MP3 of a long file is written in segments on several
// threads, behind the input's tag, and decodes to exactly the samples its WAV
// holds, with nothing lost or moved at the joins.
TEST(FileConverter, Mp3InSegmentsBehindATagDecodesToTheExactSound)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    setProcessingThreadsForTesting(2);
    struct Restore { ~Restore() { setProcessingThreadsForTesting(0); } } restore;
    QTemporaryDir dir;
    const std::string in = dir.filePath("long.flac").toStdString();
    ASSERT_TRUE(media::runFfmpeg("-f lavfi -i sine=frequency=440:duration=21:sample_rate=44100 -ac 2 -c:a flac"
                                 " -metadata title='긴 노래' '" + in + "'"));
    ASSERT_TRUE(convert(QString::fromStdString(in), dir.filePath("cli.mp3"), SaveFormat::Mp3, 2, 1).written);
    ASSERT_TRUE(convert(QString::fromStdString(in), dir.filePath("cli.wav"), SaveFormat::Wav, 2, 1).written);

    QFile cli(dir.filePath("cli.mp3"));
    ASSERT_TRUE(cli.open(QIODevice::ReadOnly));
    QByteArray mp3 = cli.readAll();
    ASSERT_TRUE(mp3.startsWith("ID3"));
    const auto tagBytes = 10 + ((mp3[6] & 0x7f) << 21 | (mp3[7] & 0x7f) << 14 | (mp3[8] & 0x7f) << 7 | (mp3[9] & 0x7f));
    mp3.remove(0, tagBytes);
    // Segments joined with the bit reservoir in use, every frame's main data
    // where decoders look for it; the info frame comes right after the tag.
    const auto frames = mp3check::parseFrames(mp3);
    ASSERT_GT(frames.size(), 500u);
    EXPECT_TRUE(mp3check::readInfoTag(mp3, frames).present);
    const std::string problem = mp3check::mainDataProblem(mp3, frames, 1);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_GT(mp3check::borrowingFrames(mp3, frames, 1), 0u);
    EXPECT_EQ(formatTags(dir.filePath("cli.mp3")).value("title"), "긴 노래");

    const QByteArray a = decodeAll(dir.filePath("cli.mp3")), b = decodeAll(dir.filePath("cli.wav"));
    ASSERT_EQ(a.size(), b.size());
    const std::vector<int16_t> encoded = joins::fromBytes(a.constData(), static_cast<size_t>(a.size()));
    const std::vector<int16_t> exact = joins::fromBytes(b.constData(), static_cast<size_t>(b.size()));
    for (double snr : joins::windowSnr(exact, encoded, 2, 44100)) {
        if (!std::isnan(snr)) {
            ASSERT_GT(snr, 20.0);
        }
    }
}

// The WAV and FLAC saves of the window hold exactly the working samples,
// 8-bit ones widened, at the stream's own rate. (A save that fails leaves
// nothing and keeps an existing file: see SaveWorker's tests.)
TEST(LosslessSave, ExactSamples)
{
    QTemporaryDir dir;
    for (SaveFormat type : {SaveFormat::Wav, SaveFormat::Flac}) {
        for (int bits : {16, 8}) {
            const QString ext = saveFormatExtension(type);
            SCOPED_TRACE(ext.toStdString() + " " + std::to_string(bits));
            const WAVEFORMATEX f = pcmFormat(2, 7350, bits);
            const auto pcm = bits == 8 ? testsupport::sine8(200, 3.0, 7350, 2) : testsupport::sine16(200, 3.0, 7350, 2);
            ChunkList chunks;
            testsupport::appendChunks(chunks, pcm, f);
            SaveJob job;
            job.sound = SoundRange{&chunks, f, ChunkRange{0, chunks.count() - 1}};
            job.savePath = dir.filePath("saved." + ext);
            job.type = type;
            ASSERT_TRUE(runSave(job, {}));

            QByteArray expected;
            for (const auto& chunk : chunks)
                for (int i = 0; i < chunk->workingSize(); ++i) {
                    if (bits == 8) {
                        const auto v = static_cast<uint16_t>((chunk->workingSamples()[i] - 128) * 256);
                        expected += char(v & 0xFF);
                        expected += char(v >> 8);
                    } else {
                        expected += char(chunk->workingSamples()[i]);
                    }
                }
            EXPECT_TRUE(decodeAll(job.savePath) == expected);
            EXPECT_EQ(probe(job.savePath).rate, 7350);
        }
    }
}

// Files that cannot be read fail with a reason and leave no output; so does
// a conversion that is interrupted.
TEST(FileConverter, FailuresLeaveNoOutput)
{
    QTemporaryDir dir;
    media::writeFile(dir.filePath("noise.mp3").toStdString(), media::randomBytes(20000, 3));
    media::writeFile(dir.filePath("empty.wav").toStdString(), {});
    QDir(dir.path()).mkdir("folder.wav");
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"missing.wav", "No such file"},
        {"folder.wav", "not a regular file"},
        {"noise.mp3", "no sound"},
        {"empty.wav", "no sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath("out.mp3");
        const ConvertResult r = convert(dir.filePath(c.name), out, SaveFormat::Mp3, 1, 1);
        EXPECT_FALSE(r.written);
        EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason))) << r.reason.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }

    const QString in = writeSineWav(dir, "long.wav", pcmFormat(2, 44100, 16), 440, 5.0);
    const QStringList before = entries(dir.path());
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_FALSE(convert(in, dir.filePath("cancelled.flac"), SaveFormat::Flac, 0, 0, cancel.get_token()).written);
    EXPECT_EQ(entries(dir.path()), before);
}

// Given spare cores, a file long enough for segments is stretched as the
// window stretches a range: exactly as long as on one core, the same tone,
// and the temporary files gone however it ends (written, stopped in the
// middle, refused at the output).
TEST(FileConverter, SpareCoresGiveTheSameFileAndLeaveNoTemporaryFiles)
{
    QTemporaryDir dir;
    QTemporaryDir temp;
    const QByteArray keptTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString in = writeSineWav(dir, "long.wav", pcmFormat(2, 44100, 16), 440, 20.0);

    struct Case {
        int threads;
        const char* output;
        int stopAt;      // percent at which a stop is asked; -1: never
        bool written;
    };
    const Case cases[] = {
        {1, "one.wav", -1, true},
        {2, "two.wav", -1, true},
        {2, "stopped.wav", 30, false},
        {2, "no-such-folder/out.wav", -1, false},
    };
    std::vector<std::vector<int16_t>> results;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::stop_source stop;
        ConvertJob job;
        job.inputPath = QFile::encodeName(in).toStdString();
        job.outputPath = dir.filePath(c.output);
        job.type = SaveFormat::Wav;
        job.amounts = Stretch{3, 2};
        job.threads = c.threads;
        job.progress = [&](int percent) {
            if (c.stopAt >= 0 && percent >= c.stopAt)
                stop.request_stop();
        };
        const ConvertResult r = convertFile(job, stop.get_token());
        EXPECT_EQ(r.written, c.written) << r.reason.toStdString();
        EXPECT_EQ(QFile::exists(job.outputPath), c.written);
        EXPECT_TRUE(entries(temp.path()).isEmpty()) << entries(temp.path()).join(' ').toStdString();
        if (c.written)
            results.push_back(decoded::decodeFirstChannel(job.outputPath, 2));
    }
    qputenv("TMPDIR", keptTemp);
    EXPECT_EQ(entries(dir.path()), (QStringList{"long.wav", "one.wav", "two.wav"}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].size(), results[1].size());
    const double tone = 440.0 * std::pow(2.0, 2 / 12.0);
    EXPECT_NEAR(decoded::toneFrequency(results[1], 44100), tone, tone * 0.015);
}

// The input's title, artist, album, track, date, genre and front cover go
// into the output: ID3v2 in MP3, Vorbis comments and a picture block in
// FLAC, LIST INFO text in WAV (no picture there); from MP3 (ID3v2.3), FLAC,
// MP4 and Ogg (whose tags sit on the track) alike.
TEST(FileConverter, TagsAndCoverKeptInEveryType)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString() + "/";
    ASSERT_TRUE(media::runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 '" + d + "cover.jpg'"));
    ASSERT_TRUE(media::runFfmpeg("-f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1 '" + d + "cover.png'"));
    const std::string tone = "-f lavfi -i sine=frequency=440:duration=1.2:sample_rate=44100 ";
    const std::string text = " -metadata title='노래 제목' -metadata artist='가수 A' -metadata album='앨범' -metadata track=3/12"
                             " -metadata date=2019-05-01 -metadata genre=Ballad ";
    struct Input {
        const char* name;
        std::string recipe;
        const char* cover;  // the picture the output must carry, or nullptr
    };
    const Input inputs[] = {
        {"tagged.mp3", tone + "-i '" + d + "cover.jpg' -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3" + text
                           + "-metadata:s:v comment='Cover (front)'",
         "cover.jpg"},
        {"tagged.flac", tone + "-i '" + d + "cover.png' -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic" + text,
         "cover.png"},
        {"tagged.m4a", tone + "-i '" + d + "cover.jpg' -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic" + text,
         "cover.jpg"},
        {"tagged.ogg", tone + "-c:a libvorbis" + text, nullptr},
    };
    int n = 0;
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        ASSERT_TRUE(media::runFfmpeg(in.recipe + " '" + d + in.name + "'"));
        for (SaveFormat type : {SaveFormat::Mp3, SaveFormat::Flac, SaveFormat::Wav}) {
            const QString ext = saveFormatExtension(type);
            SCOPED_TRACE(ext.toStdString());
            const QString out = dir.filePath(QStringLiteral("out%1.%2").arg(n++).arg(ext));
            ASSERT_TRUE(convert(dir.filePath(in.name), out, type, 2, 1).written);
            const QMap<QString, QString> tags = formatTags(out);
            EXPECT_EQ(tags.value("title"), "노래 제목");
            EXPECT_EQ(tags.value("artist"), "가수 A");
            EXPECT_EQ(tags.value("album"), "앨범");
            EXPECT_EQ(tags.value("track"), "3/12");
            EXPECT_EQ(tags.value("date"), "2019-05-01");
            EXPECT_EQ(tags.value("genre"), "Ballad");
            const QByteArray cover = coverOf(out);
            if (in.cover && type != SaveFormat::Wav) {
                QFile picture(dir.filePath(in.cover));
                ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
                EXPECT_TRUE(cover == picture.readAll()) << cover.size() << " bytes";
            } else {
                EXPECT_TRUE(cover.isEmpty());
            }
            // The tag ahead of an MP3 stream leaves its exact length intact.
            const double expected = Stretch{2, 1}.stretchedFrames(int64_t(decodedFrames(dir.filePath(in.name))));
            EXPECT_NEAR(double(decoded::decodeFirstChannel(out, 1).size()), expected, 0.010 * 44100);
        }
    }
}

// A tag that is damaged, or that a type cannot carry, is left out; the
// conversion never fails for it.
TEST(FileConverter, DamagedTagsNeverFailAConversion)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString() + "/";
    const std::filesystem::path mp3 = media::fixture("tone.mp3");
    ASSERT_FALSE(mp3.empty());
    const std::vector<uint8_t> sound = media::readFile(mp3);
    const auto withTag = [&](const char* name, const QByteArray& tag) {
        std::vector<uint8_t> bytes(tag.begin(), tag.end());
        bytes.insert(bytes.end(), sound.begin(), sound.end());
        media::writeFile(d + name, bytes);
    };
    // A "JPEG" of random bytes and text that is not UTF-8.
    MediaTags junk;
    junk.title = "bad \xff\xfe text";
    junk.artist = std::string("nul\0inside", 10);
    junk.cover.mimeType = "image/jpeg";
    junk.cover.data = media::randomBytes(5000, 11);
    junk.cover.data[0] = 0xFF, junk.cover.data[1] = 0xD8, junk.cover.data[2] = 0xFF;
    withTag("junk.mp3", id3v2Tag(junk));
    // A frame that claims more bytes than its tag holds.
    MediaTags plain;
    plain.title = "fine";
    QByteArray cut = id3v2Tag(plain);
    cut[13] = 0x7F;  // TIT2's size, far past the tag's end
    withTag("cut.mp3", cut);
    // A GIF cover, which a FLAC picture block cannot carry.
    ASSERT_TRUE(media::runFfmpeg("-f lavfi -i testsrc=size=16x16:rate=1 -frames:v 1 '" + d + "cover.gif'"));
    ASSERT_TRUE(media::runFfmpeg("-i " + media::quoted(mp3) + " -i '" + d
                                 + "cover.gif' -map 0 -map 1 -c copy -metadata title=gif '" + d + "gif.mp3'"));
    ASSERT_FALSE(coverOf(dir.filePath("gif.mp3")).isEmpty());
    ASSERT_FALSE(coverOf(dir.filePath("junk.mp3")).isEmpty());

    for (const char* name : {"junk.mp3", "cut.mp3", "gif.mp3"}) {
        for (SaveFormat type : {SaveFormat::Mp3, SaveFormat::Flac, SaveFormat::Wav}) {
            const QString out = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".out.") + saveFormatExtension(type));
            SCOPED_TRACE(out.toStdString());
            const ConvertResult r = convert(dir.filePath(name), out, type, 1, 0);
            ASSERT_TRUE(r.written) << r.reason.toStdString();
            EXPECT_TRUE(coverOf(out).isEmpty());
            EXPECT_GT(decoded::decodeFirstChannel(out, 2).size(), 100000u);
            const QString title = formatTags(out).value("title");
            EXPECT_FALSE(title.contains(QChar(0))) << title.toStdString();
            if (std::string(name) == "junk.mp3") {
                EXPECT_TRUE(title.startsWith("bad ")) << title.toStdString();
            }
        }
    }
}
