// The streaming converter of the command line and the WAV and FLAC saves,
// checked from outside: outputs decoded and probed with the ffmpeg tools and
// compared with what the window's own processing and save give.
#include "audio/FileConverter.h"
#include "audio/ProcessingWorker.h"
#include "audio/SaveWorker.h"
#include "platform/MediaDecoder.h"
#include "DecodedSound.h"
#include "MediaFixtures.h"
#include "Mp3FileCheck.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using decoded::entries;
using decoded::runTool;

namespace {

// Takes plain ints so that the case tables can hold them, and narrows them here in one place.
WAVEFORMATEX pcmFormat(int channels, uint32_t rate, int bits)
{
    return makePcmFormat(static_cast<uint16_t>(channels), rate, static_cast<uint16_t>(bits));
}

// A sine WAV file of the given format; returns its path.
QString writeSineWav(const QTemporaryDir& dir, const QString& name, const WAVEFORMATEX& f, double hz, double seconds)
{
    // The samples must have the width that the header in `f` announces, so the generator is chosen
    // by its bit count.
    const auto pcm = f.wBitsPerSample == 8 ? testsupport::sine8(hz, seconds, f.nSamplesPerSec, f.nChannels)
                                           : testsupport::sine16(hz, seconds, f.nSamplesPerSec, f.nChannels);
    const QString path = dir.filePath(name);
    media::writeFile(path.toStdString(), media::wavBytes(f, pcm));
    return path;
}

// Fields that ffprobe does not report, or reports as something other than a number, stay 0 or
// empty and then fail the comparison with the expected value.
struct Probe {
    int rate = 0;
    int channels = 0;
    int bitRate = 0;
    QString codec;
};

// Asks ffprobe for the first audio stream only and reads its answer as key=value lines, in
// whatever order they come.
Probe probe(const QString& path)
{
    const QByteArray out = runTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                               "stream=codec_name,sample_rate,channels,bit_rate", "-of", "default=nw=1", path});
    Probe p;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        // Skips lines that are not a pair, such as the empty piece after the last line break.
        if (kv.size() != 2)
            continue;
        if (kv[0] == "sample_rate") p.rate = kv[1].toInt();
        if (kv[0] == "channels") p.channels = kv[1].toInt();
        if (kv[0] == "bit_rate") p.bitRate = kv[1].toInt();
        if (kv[0] == "codec_name") p.codec = QString::fromLatin1(kv[1]);
    }
    return p;
}

// Decodes to bare 16-bit little-endian samples with no rate or channel option, so the file's own
// rate and channels are kept. As no header is left in the result, files of different types can be
// compared byte by byte.
QByteArray decodeAll(const QString& path)
{
    return runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
}

// Runs one conversion through the same entry point for every test here. `cancel` is only borrowed
// and must outlive the call; null means that the conversion cannot be interrupted.
ConvertResult convert(const QString& in, const QString& out, SaveFormat type, int tempo, int pitch,
                      const std::atomic<bool>* cancel = nullptr)
{
    ConvertJob job;
    job.inputPath = QFile::encodeName(in).toStdString();
    job.outputPath = out;
    job.type = type;
    job.tempoStep = tempo;
    job.pitchStep = pitch;
    job.cancel = cancel;
    return convertFile(job);
}

// Frames of sound the window loads from `path`: whole 16384-byte blocks.
size_t loadedFrames(const QString& path)
{
    MediaDecoder d;
    if (!d.open(QFile::encodeName(path).toStdString()))
        return 0;
    std::vector<uint8_t> block(MediaDecoder::kBlockBytes);
    size_t blocks = 0;
    int filled = 0;
    // Each block counts in full, even a last one that the sound does not fill. Two seconds of
    // 8-bit mono at 8000 Hz are 16000 bytes, which gives one block and 16384 frames.
    while (d.fill(block.data(), filled) == MediaDecoder::Fill::Block)
        ++blocks;
    return blocks * MediaDecoder::kBlockBytes / d.format().nBlockAlign;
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
    // Only the `filled` bytes are taken, since the buffer is reused and may still hold the end of
    // the block before.
    while (d.fill(block.data(), filled) == MediaDecoder::Fill::Block)
        pcm.insert(pcm.end(), block.begin(), block.begin() + filled);
    testsupport::appendChunks(chunks, pcm, d.format());
    std::atomic<bool> closing{false};
    ProcessingJob p;
    p.chunks = &chunks;
    p.format = d.format();
    // The selection runs to the position of the last chunk, which makes the whole sound the range
    // for both the processing and the save.
    p.selectionEnd = chunks.last()->graphPosition();
    p.tempoStep = tempo;
    p.pitchStep = pitch;
    p.tempFolder = temp;
    p.closing = &closing;
    if (runProcessing(p) != ProcessingResult::Done)
        return false;
    // The save reads the same chunk list that the processing was given, so it must come after it
    // and only when that ended with Done.
    SaveJob s;
    s.chunks = &chunks;
    s.format = d.format();
    s.selectionEnd = p.selectionEnd;
    s.savePath = out;
    s.type = type;
    s.closing = &closing;
    return runSave(s);
}

} // namespace

// Length, pitch and file properties after a conversion, over the types, the
// sample widths and rates, and steps both ways.
TEST(FileConverter, TempoPitchAndFormatTable)
{
    struct Case {
        SaveFormat type;
        int channels, rate, bits, tempo, pitch;
        int outRate; // MP3 raises low rates
    };
    // A tempo step of 10 doubles the speed and a pitch step of 12 is one octave. The rows mix both
    // directions, and the last one leaves the sound unchanged.
    const Case cases[] = {
        {SaveFormat::Mp3, 2, 44100, 16, 3, 2, 44100},
        {SaveFormat::Wav, 2, 44100, 16, -2, -3, 44100},
        {SaveFormat::Flac, 1, 22050, 16, 10, 12, 22050},
        {SaveFormat::Mp3, 1, 8000, 8, 0, 5, 16000},
        {SaveFormat::Mp3, 1, 11025, 16, -5, 0, 22050},
        {SaveFormat::Flac, 2, 48000, 8, 5, -12, 48000},
        {SaveFormat::Wav, 1, 8000, 8, 0, 0, 8000},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const QString ext = saveFormatExtension(c.type);
        SCOPED_TRACE(ext.toStdString() + " " + std::to_string(c.channels) + "ch " + std::to_string(c.rate) + " Hz "
                     + std::to_string(c.bits) + "-bit tempo " + std::to_string(c.tempo) + " pitch " + std::to_string(c.pitch));
        const QString in = writeSineWav(dir, QStringLiteral("in%1.wav").arg(n), pcmFormat(c.channels, c.rate, c.bits), 440, 2.0);
        // `n` goes up only here, after the input name has used it, so both files of a case share a
        // number and no case overwrites another's.
        const QString out = dir.filePath(QStringLiteral("out%1.%2").arg(n++).arg(ext));
        const ConvertResult r = convert(in, out, c.type, c.tempo, c.pitch);
        ASSERT_TRUE(r.written) << r.reason.toStdString();

        const Probe p = probe(out);
        EXPECT_EQ(p.rate, c.outRate);
        EXPECT_EQ(p.channels, c.channels);
        // The MP3 rows are checked by their bit rate, the others by the codec found in the file,
        // so a wrong format under the right extension is noticed.
        if (c.type == SaveFormat::Mp3)
            EXPECT_EQ(p.bitRate, 128000);
        else
            EXPECT_EQ(p.codec, c.type == SaveFormat::Flac ? "flac" : "pcm_s16le");

        const std::vector<int16_t> first = decoded::decodeFirstChannel(out, c.channels);
        // The length starts from the loaded blocks, not from the two seconds written. For the FLAC
        // row at 22050 Hz, 88200 bytes become 6 blocks or 49152 frames, and tempo 10 halves them
        // to 24576. The last factor converts to the output rate, and 3 percent is left for the
        // processing and the encoder.
        const double expected = double(loadedFrames(in)) * 10.0 / (10.0 + c.tempo) * c.outRate / c.rate;
        EXPECT_NEAR(double(first.size()), expected, expected * 0.03);
        // Tempo is absent from this formula because it must not move the tone. Pitch 12 turns 440
        // Hz into 880 Hz. One step is about 6 percent, so a tolerance of 1.5 percent still catches
        // an error of a single step.
        EXPECT_NEAR(decoded::toneFrequency(first, c.outRate), 440.0 * std::pow(2.0, c.pitch / 12.0),
                    440.0 * std::pow(2.0, c.pitch / 12.0) * 0.015);
    }
}

// The command line saves exactly what the window would: same samples after
// loading, processing and the save, for 16-bit stereo and widened 8-bit sound.
TEST(FileConverter, LosslessOutputEqualsTheWindowsSave)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg";
    struct Case {
        QString input;
        int tempo, pitch;
    };
    QTemporaryDir dir;
    const std::filesystem::path mp3 = media::fixture("tone.mp3");
    ASSERT_FALSE(mp3.empty());
    // The inputs cover a compressed file, 8-bit sound that has to be widened, and steps of 0,
    // where the sound should pass through unprocessed.
    const Case cases[] = {
        {QString::fromStdString(mp3.string()), 3, 2},
        {writeSineWav(dir, "eight.wav", pcmFormat(1, 8000, 8), 300, 1.3), -2, -3},
        {writeSineWav(dir, "plain.wav", pcmFormat(2, 44100, 16), 500, 1.0), 0, 0},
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
            // Two failed decodes would both be empty and compare as equal, so the size is checked
            // first.
            EXPECT_GT(a.size(), 10000);
            // Compared as a plain bool so that a mismatch prints the two sizes and not the whole
            // sound.
            EXPECT_TRUE(a == b) << ext.toStdString() << ": " << a.size() << " vs " << b.size() << " bytes";
        }
    }
}

// The command line's MP3 is the window's, written in segments on several
// threads, and decodes to exactly the samples its WAV holds.
TEST(FileConverter, Mp3InSegmentsEqualsTheWindowsSave)
{
    // The variable belongs to the whole process, so it is set before the conversions and removed
    // after the last one to keep it from reaching other tests.
    qputenv("ZEL_MP3_THREADS", "2");
    QTemporaryDir dir;
    const QString in = writeSineWav(dir, "long.wav", pcmFormat(2, 44100, 16), 440, 21.0);
    ASSERT_TRUE(convert(in, dir.filePath("cli.mp3"), SaveFormat::Mp3, 2, 1).written);
    ASSERT_TRUE(convert(in, dir.filePath("cli.wav"), SaveFormat::Wav, 2, 1).written);
    ASSERT_TRUE(windowSave(in, dir.filePath("window.mp3"), SaveFormat::Mp3, 2, 1, dir.path()));
    qunsetenv("ZEL_MP3_THREADS");

    QFile cli(dir.filePath("cli.mp3")), window(dir.filePath("window.mp3"));
    ASSERT_TRUE(cli.open(QIODevice::ReadOnly) && window.open(QIODevice::ReadOnly));
    const QByteArray mp3 = cli.readAll();
    EXPECT_TRUE(mp3 == window.readAll());
    // Segments: no frame leans on the bit reservoir of the one before.
    const auto frames = mp3check::parseFrames(mp3);
    // Tempo 2 shortens 21 seconds to about 17.5, which at 1152 samples a frame makes some 670
    // frames. The limit makes sure that the loop below really has frames to look at.
    ASSERT_GT(frames.size(), 500u);
    // Starts at 1 because the first frame has none before it. A value of 0 means that a frame's
    // data begins within the frame itself, which lets separately encoded segments be joined.
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(mp3check::mainDataBegin(mp3, frames[i]), 0) << "frame " << i;
    // MP3 is lossy, so only the lengths can be equal, not the sample values.
    EXPECT_EQ(decodeAll(dir.filePath("cli.mp3")).size(), decodeAll(dir.filePath("cli.wav")).size());
}

// The WAV and FLAC saves of the window hold exactly the working samples,
// 8-bit ones widened, at the stream's own rate; a save that stops half way
// leaves nothing and keeps an existing file.
TEST(LosslessSave, ExactSamplesAndAtomicFailure)
{
    QTemporaryDir dir;
    for (SaveFormat type : {SaveFormat::Wav, SaveFormat::Flac}) {
        for (int bits : {16, 8}) {
            const QString ext = saveFormatExtension(type);
            SCOPED_TRACE(ext.toStdString() + " " + std::to_string(bits));
            // 7350 Hz is below every MP3 rate, so a save that raised the rate as the MP3 one does
            // would show up in the probe below.
            const WAVEFORMATEX f = pcmFormat(2, 7350, bits);
            const auto pcm = bits == 8 ? testsupport::sine8(200, 3.0, 7350, 2) : testsupport::sine16(200, 3.0, 7350, 2);
            ChunkList chunks;
            testsupport::appendChunks(chunks, pcm, f);
            std::atomic<bool> closing{false};
            SaveJob job;
            job.chunks = &chunks;
            job.format = f;
            job.selectionEnd = chunks.last()->graphPosition();
            job.savePath = dir.filePath("saved." + ext);
            job.type = type;
            job.closing = &closing;
            ASSERT_TRUE(runSave(job));

            QByteArray expected;
            for (const auto& chunk : chunks)
                for (int i = 0; i < chunk->workingSize(); ++i) {
                    if (bits == 8) {
                        // Unsigned 8-bit sound has its middle at 128. So 128 becomes 0, 255
                        // becomes 32512 (0x7F00) and 0 becomes -32768 (0x8000). The bytes are
                        // added low one first to match the decoder's s16le output.
                        const auto v = static_cast<uint16_t>((chunk->workingSamples()[i] - 128) * 256);
                        expected += char(v & 0xFF);
                        expected += char(v >> 8);
                    } else {
                        expected += char(chunk->workingSamples()[i]);
                    }
                }
            EXPECT_TRUE(decodeAll(job.savePath) == expected);
            EXPECT_EQ(probe(job.savePath).rate, 7350);

            // Stopped after the first chunk: the earlier file stays, nothing else appears.
            const QByteArray before = decodeAll(job.savePath);
            // Taken after the good save, so any temporary file that the stopped save leaves behind
            // makes the two lists differ.
            const QStringList files = entries(dir.path());
            // The job points at this flag, so the same job, with the same target path, now runs as
            // if the window were closing.
            closing = true;
            EXPECT_FALSE(runSave(job));
            EXPECT_EQ(entries(dir.path()), files);
            EXPECT_TRUE(decodeAll(job.savePath) == before);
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
    // Only a part of each reason is compared, so the rest of the wording may change. A file that
    // exists but yields no sound is reported differently from one that is missing or is a folder.
    const Case cases[] = {
        {"missing.wav", "No such file"},
        {"folder.wav", "not a regular file"},
        {"noise.mp3", "no sound"},
        {"empty.wav", "no sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one output name, so no case may leave a file there.
        const QString out = dir.filePath("out.mp3");
        const ConvertResult r = convert(dir.filePath(c.name), out, SaveFormat::Mp3, 1, 1);
        EXPECT_FALSE(r.written);
        EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason))) << r.reason.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }

    const QString in = writeSineWav(dir, "long.wav", pcmFormat(2, 44100, 16), 440, 5.0);
    // Listed after the input is written, so that only what the conversion leaves behind could
    // change it.
    const QStringList before = entries(dir.path());
    // Already set before the call, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(convert(in, dir.filePath("cancelled.flac"), SaveFormat::Flac, 0, 0, &cancel).written);
    EXPECT_EQ(entries(dir.path()), before);
}
