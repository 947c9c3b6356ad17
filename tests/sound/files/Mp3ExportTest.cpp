// MP3 export with the real LAME encoder, checked from outside: every frame
// header parsed by the tests' own reader, the file decoded back with ffmpeg and
// probed with ffprobe.
#include "sound/session/SaveWorker.h"
#include "DecodedSound.h"
#include "Mp3FileCheck.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using decoded::decodeFirstChannel;
using decoded::runTool;
using decoded::zeroCrossings;

namespace {

using mp3check::FrameHeader;
using mp3check::parseFrames;

// Zero in a field means ffprobe gave no usable value for it; probe() reports no other error.
struct Probe {
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
};

// Asks ffprobe for the first audio stream as plain key=value lines and picks three of them out. If
// the tool prints nothing, the map lookups below yield empty strings, which convert to 0, so the
// caller's expectations fail rather than the parse.
Probe probe(const QString& path)
{
    const QByteArray out = runTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                               "stream=sample_rate,channels:format=duration", "-of",
                                               "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> values;
    for (const QByteArray& line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Blank lines, such as the one after the last line break, have no '=' and give -1; a line
        // with an empty key gives 0. Both are skipped.
        if (eq > 0)
            values[line.left(eq).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    Probe p;
    p.sampleRate = std::atoi(values["sample_rate"].c_str());
    p.channels = std::atoi(values["channels"].c_str());
    p.duration = std::atof(values["duration"].c_str());
    return p;
}

// Both ends of the range count: 5 and 14 save ten chunks. The job holds a pointer to the caller's
// chunk list, so that list has to outlive the runSave call.
SaveJob lameJob(const ChunkList& chunks, const WAVEFORMATEX& format, int first, int last, const QString& path)
{
    SaveJob job;
    job.sound = SoundRange{&chunks, format, ChunkRange{first, last}};
    job.savePath = path;
    return job;
}

} // namespace

TEST(Mp3Export, ConstantRateFramesThatDecodeToTheExactLength)
{
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        // length of the sound, in whole blocks of kBlockBytes
        int chunks;
        int outRate; // MPEG rate of the file
    };
    const Case cases[] = {
        {2, 44100, 16, 40, 44100},
        {1, 44100, 16, 20, 44100},
        {2, 48000, 16, 30, 48000},
        {1, 22050, 16, 12, 22050}, // MPEG-2 carries 128 kbit/s at the stream's rate
        {1, 8000, 8, 8, 16000},    // MPEG-2.5 cannot: the output rate is doubled
        {2, 11025, 16, 8, 22050},
        {1, 8000, 16, 6, 16000},
    };
    auto name = [](const Case& c) {
        return std::to_string(c.channels) + " ch, " + std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bit";
    };
    // Playing time in seconds of a case's source sound. The cast comes first so that the division
    // keeps its fraction; both loops use this one value, for making the sine and for judging the
    // saved file.
    auto lengthOf = [](const Case& c) {
        return static_cast<double>(c.chunks) * CMusicStream::kBlockBytes
            / makePcmFormat(c.channels, c.rate, c.bits).nAvgBytesPerSec;
    };
    // Every file is saved before any is probed or decoded: the tools run as
    // child processes, which the thread sanitizer does not follow well when
    // a long save starts threads afterwards.
    QTemporaryDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(name(c));
        const WAVEFORMATEX format = makePcmFormat(c.channels, c.rate, c.bits);
        const std::vector<uint8_t> pcm = c.bits == 8 ? testsupport::sine8(440, lengthOf(c), c.rate, c.channels)
                                                     : testsupport::sine16(440, lengthOf(c), c.rate, c.channels);
        ChunkList chunks;
        testsupport::appendChunks(chunks, pcm, format);
        // The expected durations are worked out from the chunk count, so a sine that came out a
        // little short or long must stop the test here.
        ASSERT_EQ(chunks.count(), c.chunks);
        // Files are named by the index of their case alone, which is how the second loop finds
        // them again.
        ASSERT_TRUE(runSave(lameJob(chunks, format, 0, chunks.count() - 1, dir.filePath(QString::number(i))), {}));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(name(c));
        const QString path = dir.filePath(QString::number(i));
        const double seconds = lengthOf(c);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const std::vector<FrameHeader> frames = parseFrames(bytes);
        // The info tag checks and the loop below need at least one frame; an empty list would pass
        // the loop unnoticed.
        ASSERT_FALSE(frames.empty());
        for (size_t i = 0; i < frames.size(); ++i) {
            // The info frame is held to the same 128 kbit/s, rate and mode as the sound frames,
            // since the loop starts at frame 0.
            ASSERT_EQ(frames[i].bitrate, 128) << "frame " << i;
            ASSERT_EQ(frames[i].sampleRate, c.outRate) << "frame " << i;
            // In an MPEG header, mode 3 is a single channel and 0 is plain stereo; joint stereo
            // would be 1 and fails here.
            ASSERT_EQ(frames[i].channelMode, c.channels == 1 ? 3 : 0) << "frame " << i;
        }
        // The first frame is the completed info tag, not the encoder's blank one.
        EXPECT_TRUE(bytes.left(frames[0].length).contains("Info")) << "no info tag";
        EXPECT_TRUE(bytes.left(frames[0].length).contains("LAME")) << "info tag not completed";

        const Probe p = probe(path);
        EXPECT_EQ(p.sampleRate, c.outRate);
        EXPECT_EQ(p.channels, c.channels);
        // ffprobe counts whole frames, encoder delay and padding included.
        const double frameSeconds = (c.outRate >= 32000 ? 1152.0 : 576.0) / c.outRate;
        // The millisecond only allows for rounding. The upper bound leaves four frames for delay
        // and padding: at 44100 Hz a frame lasts 1152 / 44100 = 26.1 ms, so about 104 ms; at 16000
        // Hz it lasts 576 / 16000 = 36 ms, so 144 ms.
        EXPECT_GE(p.duration, seconds - 0.001);
        EXPECT_LE(p.duration, seconds + 4 * frameSeconds);

        const std::vector<int16_t> decoded = decodeFirstChannel(path, c.channels);
        const double expectedFrames = seconds * c.outRate;
        // Without a change of rate the decoded length must match to the sample. With one, 0.2 % is
        // allowed: the 8-bit case has 8000 Hz doubled to 16000, and its 16.384 s, with blocks of
        // 16384 bytes, make 262144 samples, give or take 524.
        if (static_cast<uint32_t>(c.outRate) == c.rate)
            EXPECT_EQ(static_cast<double>(decoded.size()), expectedFrames);
        else
            EXPECT_NEAR(static_cast<double>(decoded.size()), expectedFrames, expectedFrames * 0.002);
        // The sound itself: a 440 Hz sine crosses zero 880 times a second
        // (8-bit samples encoded unwidened would be noise).
        EXPECT_NEAR(zeroCrossings(decoded), 880.0 * seconds, 880.0 * seconds * 0.02);
    }
}

TEST(Mp3Export, ProcessedRangeIsSavedWithItsNewLengthAndRestoredOneWithTheOld)
{
    const WAVEFORMATEX format = makePcmFormat(2, 44100, 16);
    ChunkList chunks;
    // Twenty blocks of 16384 bytes at 176400 bytes a second are about 1.86 s of sound.
    testsupport::appendChunks(chunks, testsupport::sine16(440, 20.0 * 16384 / format.nAvgBytesPerSec, 44100, 2), format);
    ASSERT_EQ(chunks.count(), 20);
    // Chunks 5..14 are "processed" to half their length.
    for (int i = 5; i <= 14; ++i) {
        CMusicStream& c = chunks.at(i);
        // Held while the loaded samples are read and the working ones replaced, in one step for
        // each chunk.
        std::lock_guard<std::mutex> guard(c.lock());
        // The new working samples are the first 8192 bytes of the loaded ones, which is 2048
        // stereo frames of 4 bytes. The loaded samples themselves are not changed, so restore()
        // can be tested below.
        c.replaceWorkingLocked(std::vector<uint8_t>(c.loadedSamples(), c.loadedSamples() + 8192));
    }
    QTemporaryDir dir;

    ASSERT_TRUE(runSave(lameJob(chunks, format, 5, 14, dir.filePath("processed.mp3")), {}));
    // Ten chunks of 8192 bytes at 4 bytes a frame are 20480 samples per channel; a save that used
    // the loaded samples would give 40960.
    EXPECT_EQ(decodeFirstChannel(dir.filePath("processed.mp3"), 2).size(), 10u * 8192 / 4);

    for (int i = 5; i <= 14; ++i)
        chunks.at(i).restore();
    // Same range as before, into a second file: only the restored chunks can account for the
    // length doubling to 40960.
    ASSERT_TRUE(runSave(lameJob(chunks, format, 5, 14, dir.filePath("restored.mp3")), {}));
    EXPECT_EQ(decodeFirstChannel(dir.filePath("restored.mp3"), 2).size(), 10u * 16384 / 4);
}

TEST(Mp3Export, LameStreamStartsOnlyWithConfigurationsItCanKeep)
{
    const Mp3EncoderApi& lame = lameMp3Encoder();
    // Sets only the fields the cases vary or depend on; the rest keep the defaults of BE_CONFIG.
    auto config = [](uint32_t rate, uint8_t mode) {
        BE_CONFIG c;
        c.dwSampleRate = rate;
        c.byMode = mode;
        c.wBitrate = 128;
        return c;
    };
    struct Bad { const char* name; BE_CONFIG config; };
    BE_CONFIG otherRecord = config(44100, BE_MP3_MODE_STEREO);
    otherRecord.dwConfig = 256;
    BE_CONFIG rateTooHigh = config(44100, BE_MP3_MODE_MONO);
    rateTooHigh.wBitrate = 448;
    // Each configuration departs from an accepted one in a single point, so a refusal can be put
    // down to that point. For the last, MPEG-1 Layer III stops at 320 kbit/s.
    for (const Bad& b : {Bad{"no sample rate", config(0, BE_MP3_MODE_STEREO)},
                         Bad{"joint stereo is not offered", config(44100, 1)},
                         Bad{"not an MP3 record", otherRecord},
                         Bad{"bit rate the format cannot carry", rateTooHigh}}) {
        uint32_t samples = 0, buffer = 0;
        HBE_STREAM stream = nullptr;
        EXPECT_NE(lame.beInitStream(b.config, &samples, &buffer, &stream), BE_ERR_SUCCESSFUL) << b.name;
    }

    // `samples` is the count for one encode call over all channels together: 1152 x 2 = 2304 for
    // MPEG-1 stereo, 1152 for mono, and 576 x 2 = 1152 for stereo at 22050 Hz.
    struct Good { uint32_t rate; uint8_t mode; uint32_t samples; };
    for (const Good& g : {Good{44100, BE_MP3_MODE_STEREO, 2304}, Good{44100, BE_MP3_MODE_MONO, 1152},
                          Good{22050, BE_MP3_MODE_STEREO, 1152}}) {
        uint32_t samples = 0, buffer = 0;
        HBE_STREAM stream = nullptr;
        // Stops the test on failure, so that the close below is not reached without a started
        // stream.
        ASSERT_EQ(lame.beInitStream(config(g.rate, g.mode), &samples, &buffer, &stream), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(samples, g.samples);
        // LAME wants 7200 bytes of room when its last frames are flushed, whatever the number of
        // samples.
        EXPECT_GE(buffer, 7200u);
        EXPECT_EQ(lame.beCloseStream(stream), BE_ERR_SUCCESSFUL);
    }
}
