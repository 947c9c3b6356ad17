// An MP3 written in segments on several threads: the files taken apart and
// decoded by two decoders, the joins measured against one encoder stream,
// and segment streams that fail or are stopped halfway.
#include "sound/files/mp3/Mp3InfoFrame.h"
#include "sound/files/mp3/Mp3Writer.h"
#include "sound/session/SaveWorker.h"
#include "sound/base/SegmentPlan.h"
#include "DecodedSound.h"
#include "JoinMeasures.h"
#include "Mp3FileCheck.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

using decoded::entries;

namespace {

constexpr uint32_t kWarmUp = Mp3Writer::kWarmUpFrames;
constexpr uint32_t kPostRoll = Mp3Writer::kPostRollFrames;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool feed(SoundWriter& writer, const std::vector<uint8_t>& bytes, size_t piece = 16384)
{
    for (size_t at = 0; at < bytes.size(); at += piece)
        if (!writer.encode(bytes.data() + at, std::min(piece, bytes.size() - at)))
            return false;
    return true;
}

// The cores for the saves that choose their own writer.
class EncoderThreads {
public:
    explicit EncoderThreads(int n) { setProcessingThreadsForTesting(n); }
    ~EncoderThreads() { setProcessingThreadsForTesting(0); }
    EncoderThreads(const EncoderThreads&) = delete;
    EncoderThreads& operator=(const EncoderThreads&) = delete;
};

SaveJob wholeSave(const ChunkList& chunks, const WAVEFORMATEX& format, const QString& path)
{
    SaveJob job;
    job.sound = SoundRange{&chunks, format, ChunkRange{0, chunks.count() - 1}};
    job.savePath = path;
    return job;
}

// What a file must be, seen from outside.
struct Expected {
    int channels;
    int outRate;
    uint64_t samples; // per channel, after decoding
    bool segmented;
    double sineHz = 440; // the sound is this sine at half scale
};

// Takes the file apart, decodes it with ffmpeg and mpg123, and compares the
// sound with the sine it should be.
void checkFile(const QString& path, const Expected& e)
{
    const QByteArray file = readAll(path);
    const std::vector<mp3check::FrameHeader> frames = mp3check::parseFrames(file);
    ASSERT_GT(frames.size(), 1u);
    for (const auto& f : frames) {
        ASSERT_EQ(f.bitrate, 128) << "frame at " << f.offset;
        ASSERT_EQ(f.sampleRate, e.outRate) << "frame at " << f.offset;
        ASSERT_EQ(f.channelMode, e.channels == 1 ? 3 : 0) << "frame at " << f.offset;
    }

    const mp3check::InfoTag tag = mp3check::readInfoTag(file, frames);
    ASSERT_TRUE(tag.present);
    EXPECT_TRUE(tag.encoder.startsWith("LAME")) << tag.encoder.toStdString();
    EXPECT_EQ(tag.frames, frames.size() - 1);
    EXPECT_EQ(tag.bytes, static_cast<uint32_t>(file.size()));
    EXPECT_EQ(tag.musicLength, static_cast<uint32_t>(file.size()));
    EXPECT_EQ(tag.delay, 576);
    const uint64_t held = uint64_t{tag.frames} * static_cast<uint64_t>(mp3check::samplesPerFrame(frames[0]));
    EXPECT_EQ(held - static_cast<uint64_t>(tag.delay + tag.padding), e.samples);
    EXPECT_EQ(tag.tagCrc, tag.computedTagCrc);
    EXPECT_EQ(tag.musicCrc, tag.computedMusicCrc);

    // Every frame's main data where decoders look for it, the bit
    // reservoir in use.
    const std::string problem = mp3check::mainDataProblem(file, frames, 1);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_GT(mp3check::borrowingFrames(file, frames, 1), 0u);
    if (e.segmented) {
        // The seek table: where each percent of the sound starts, in 256ths of the file.
        const auto n = static_cast<double>(tag.frames);
        int previous = 0;
        for (int i = 0; i < 100; ++i) {
            const auto frame = static_cast<size_t>(n * i / 100);
            const double at = static_cast<double>(frames[1 + frame].offset);
            EXPECT_NEAR(tag.toc[static_cast<size_t>(i)], std::floor(256 * at / static_cast<double>(file.size())), 1.0)
                << "entry " << i;
            EXPECT_GE(tag.toc[static_cast<size_t>(i)], previous);
            previous = tag.toc[static_cast<size_t>(i)];
        }
    }

    for (const char* tool : {"ffmpeg", "mpg123"}) {
        SCOPED_TRACE(tool);
        const mp3check::Decoded d = mp3check::decodeWith(tool, path);
        EXPECT_TRUE(d.messages.isEmpty()) << d.messages.toStdString();
        ASSERT_EQ(d.samples.size(), e.samples * static_cast<uint64_t>(e.channels));
        // Against the sine itself, in 50 ms windows: a lost, doubled or
        // misplaced piece of sound would break the phase somewhere.
        std::vector<int16_t> sine(d.samples.size());
        for (size_t i = 0; i < sine.size(); ++i) {
            const double t = static_cast<double>(i / static_cast<size_t>(e.channels)) / e.outRate;
            sine[i] = joins::toSample(0.5 * std::sin(2 * M_PI * e.sineHz * t));
        }
        const std::vector<double> snr = joins::windowSnr(sine, d.samples, e.channels, static_cast<uint32_t>(e.outRate));
        double worst = 1e9;
        for (double s : snr)
            if (!std::isnan(s))
                worst = std::min(worst, s);
        EXPECT_GT(worst, 20.0);
    }
}

// LAME behind the encoder table, with a chance to interfere with the streams
// that write segments (those without an info tag of their own).
class LameThrough : public Mp3EncoderApi {
public:
    BE_ERR beInitStream(const BE_CONFIG& c, uint32_t* a, uint32_t* b, HBE_STREAM* s) const override
    {
        int segment = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++inits_;
            if (c.bNoInfoTag)
                segment = segmentStreams_++;
        }
        if (const BE_ERR e = interfere(segment, Op::Init); e != BE_ERR_SUCCESSFUL)
            return e;
        const BE_ERR e = lame_.beInitStream(adjust(c), a, b, s);
        if (e == BE_ERR_SUCCESSFUL) {
            std::lock_guard<std::mutex> guard(lock_);
            open_[*s] = {segment, 0};
        }
        return e;
    }
    BE_ERR beEncodeChunk(HBE_STREAM s, uint32_t n, const int16_t* in, uint8_t* out, uint32_t* bytes) const override
    {
        int segment;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++calls_;
            ++open_[s].encodes;
            segment = open_[s].segment;
        }
        if (const BE_ERR e = interfere(segment, Op::Encode); e != BE_ERR_SUCCESSFUL)
            return e;
        return lame_.beEncodeChunk(s, n, in, out, bytes);
    }
    BE_ERR beDeinitStream(HBE_STREAM s, uint8_t* out, uint32_t* bytes) const override
    {
        if (const BE_ERR e = interfere(segmentOf(s), Op::Deinit); e != BE_ERR_SUCCESSFUL)
            return e;
        return lame_.beDeinitStream(s, out, bytes);
    }
    BE_ERR beInfoTag(HBE_STREAM s, uint8_t* out, uint32_t capacity, uint32_t* bytes) const override
    {
        return lame_.beInfoTag(s, out, capacity, bytes);
    }
    BE_ERR beFrameGrid(HBE_STREAM s, BE_FRAME_GRID* grid) const override { return lame_.beFrameGrid(s, grid); }
    BE_ERR beCloseStream(HBE_STREAM s) const override
    {
        int segment;
        {
            std::lock_guard<std::mutex> guard(lock_);
            segment = open_.count(s) ? open_[s].segment : -2;
            if (segment == -2)
                ++unknownCloses_;
            else
                closedEncodes_.push_back({segment, open_[s].encodes});
            open_.erase(s);
        }
        if (segment == -2)
            return BE_ERR_INVALID_HANDLE;
        const BE_ERR e = lame_.beCloseStream(s);
        if (const BE_ERR f = interfere(segment, Op::Close); f != BE_ERR_SUCCESSFUL)
            return f;
        return e;
    }

    struct Closed {
        int segment; // -1: the first stream, opened with the writer
        int encodes;
    };
    int inits() const { std::lock_guard<std::mutex> g(lock_); return inits_; }
    int calls() const { std::lock_guard<std::mutex> g(lock_); return calls_; }
    size_t stillOpen() const { std::lock_guard<std::mutex> g(lock_); return open_.size(); }
    int unknownCloses() const { std::lock_guard<std::mutex> g(lock_); return unknownCloses_; }
    std::vector<Closed> closed() const { std::lock_guard<std::mutex> g(lock_); return closedEncodes_; }

protected:
    enum class Op { Init, Encode, Deinit, Close };
    // Non-zero: the operation fails with that code.
    virtual BE_ERR interfere(int segment, Op op) const
    {
        (void)segment;
        (void)op;
        return BE_ERR_SUCCESSFUL;
    }
    virtual BE_CONFIG adjust(const BE_CONFIG& c) const { return c; }

    int segmentOf(HBE_STREAM s) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return open_.count(s) ? open_.at(s).segment : -2;
    }

private:
    struct Stream {
        int segment;
        int encodes;
    };
    const Mp3EncoderApi& lame_ = lameMp3Encoder();
    mutable std::mutex lock_;
    mutable std::map<HBE_STREAM, Stream> open_;
    mutable std::vector<Closed> closedEncodes_;
    mutable int inits_ = 0, calls_ = 0, segmentStreams_ = 0, unknownCloses_ = 0;
};

} // namespace

TEST(Mp3Segments, EveryCutDecodesToExactlyTheSamplesGiven)
{
    constexpr uint32_t S = 10; // frames per segment
    struct Case {
        const char* name;
        int channels;
        uint32_t inRate;
        int outRate;
        uint32_t framesPerMp3Frame; // input sample frames
        int64_t wholeSegments; // sound: whole segments' worth (the first counts its warm-up and post-roll) ...
        uint32_t moreFrames; // ... and this many sample frames more ...
        uint32_t moreBytes; // ... and this many bytes of a sample frame cut short
        bool segmented;
        uint64_t segments;
    };
    const Case cases[] = {
        {"exactly one segment: one stream", 2, 44100, 44100, 1152, 1, 0, 0, false, 0},
        {"a sample frame more than one segment", 2, 44100, 44100, 1152, 1, 1, 0, true, 2},
        {"exactly two segments", 2, 44100, 44100, 1152, 2, 0, 0, true, 2},
        {"three segments and an odd rest", 2, 44100, 44100, 1152, 3, 777, 3, true, 4},
        {"mono, an odd byte left over", 1, 44100, 44100, 1152, 4, 5, 1, true, 5},
        {"48 kHz: no padded frames", 2, 48000, 48000, 1152, 2, 576, 0, true, 3},
        {"96 kHz saved at 48 kHz, odd length", 2, 96000, 48000, 2304, 2, 1001, 0, true, 3},
        {"11.025 kHz saved at 22.05 kHz", 1, 11025, 22050, 288, 3, 33, 0, true, 4},
        {"22.05 kHz: half-length frames", 1, 22050, 22050, 576, 2, 100, 0, true, 3},
    };
    // Every file is written before any is decoded: the decoders run as child
    // processes, which the thread sanitizer does not follow well.
    QTemporaryDir dir;
    std::vector<Expected> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t frames = uint64_t{kWarmUp + S + kPostRoll} * c.framesPerMp3Frame
            + uint64_t(c.wholeSegments - 1) * S * c.framesPerMp3Frame + c.moreFrames;
        std::vector<uint8_t> pcm = testsupport::sine16(440, static_cast<double>(frames) / c.inRate + 1.0, c.inRate, c.channels);
        pcm.resize(frames * 2 * static_cast<size_t>(c.channels) + c.moreBytes);
        const QString path = dir.filePath(QString::number(expected.size()));

        Mp3Writer writer(path, lameMp3Encoder(), {3, S, {}});
        ASSERT_TRUE(writer.open(makePcmFormat(static_cast<uint16_t>(c.channels), c.inRate, 16)));
        ASSERT_TRUE(feed(writer, pcm, 7001)); // pieces that fall anywhere
        EXPECT_EQ(writer.segmented(), c.segmented);
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(writer.segmentsSent(), c.segments);

        // Resampling by two gives twice the samples, or half rounded up.
        const uint64_t out = c.outRate > static_cast<int>(c.inRate) ? frames * 2
            : c.outRate < static_cast<int>(c.inRate) ? (frames + 1) / 2 : frames;
        expected.push_back({c.channels, c.outRate, out, c.segmented});
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        checkFile(dir.filePath(QString::number(i)), expected[i]);
    }
}

TEST(Mp3Segments, EightBitSoundIsSavedWidenedInSegments)
{
    // 8 kHz mono, saved at 16 kHz; the default segments of about sixteen seconds.
    const EncoderThreads threads(2);
    const WAVEFORMATEX format = makePcmFormat(1, 8000, 8);
    ChunkList chunks;
    testsupport::appendChunks(chunks, testsupport::sine8(440, 10 * 2.048, 8000, 1), format); // ten whole chunks
    QTemporaryDir dir;
    const SaveJob job = wholeSave(chunks, format, dir.filePath("eight.mp3"));
    ASSERT_TRUE(runSave(job, {}));
    const auto frames = static_cast<uint64_t>(chunks.count()) * CMusicStream::kBlockBytes;
    checkFile(job.savePath, {1, 16000, 2 * frames, true});
}

TEST(Mp3Segments, EveryWindowSoundsAsOneStreamWithTheReservoir)
{
    // Against one encoder stream with the bit reservoir, as a single encoder
    // writes the file: the signal-to-noise ratio of every 50 ms window within
    // a decibel, no step at the joins, and both decoders content.
    //
    // On a sweep the streams end up spending their bits exactly as the one
    // stream does. On dense stereo music at 44.1 kHz they rarely do: the
    // encoder's bit allocation with the reservoir settles into one of
    // several courses, which persist for seconds, and at a few sharp attacks
    // the course decides up to about 2.4 dB in one window, either way. A
    // single stream of the same sound started a few seconds earlier is off
    // by as much at the same windows.
    enum class Sound { Sweep, Music };
    struct Case {
        const char* name;
        Sound sound;
        uint32_t rate;
        int channels;
        uint32_t segmentFrames; // a join every so many frames
        uint32_t frameSamples; // per MP3 frame
        double worstLoss; // dB, in any window
    };
    const Case cases[] = {
        {"sweep, 44.1 kHz stereo", Sound::Sweep, 44100, 2, 49, 1152, 1.0},
        {"music, 44.1 kHz stereo", Sound::Music, 44100, 2, 49, 1152, 2.5},
        {"music, 48 kHz mono", Sound::Music, 48000, 1, 40, 1152, 1.0},
        {"sweep, 22.05 kHz mono: half-length frames", Sound::Sweep, 22050, 1, 98, 576, 1.0},
        {"music, 16 kHz stereo: half-length frames", Sound::Music, 16000, 2, 40, 576, 1.0},
    };
    constexpr double kSeconds = 30.0;
    auto sound = [&](const Case& c) {
        return c.sound == Sound::Sweep ? joins::sweep(c.rate, c.channels, kSeconds, 40, std::min(14000.0, 0.45 * c.rate))
                                       : joins::music(c.rate, c.channels, kSeconds);
    };
    // All written before any is decoded (child processes confuse the thread
    // sanitizer about threads started after them).
    QTemporaryDir dir;
    auto pathOf = [&](size_t i, const char* kind) { return dir.filePath(QStringLiteral("%1-%2.mp3").arg(i).arg(kind)); };
    std::vector<std::vector<Mp3Writer::SegmentJoin>> joinsOf;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = joins::toBytes(sound(c));
        const WAVEFORMATEX format = makePcmFormat(static_cast<uint16_t>(c.channels), c.rate, 16);
        Mp3Writer segmented(pathOf(i, "segments"), lameMp3Encoder(), {2, c.segmentFrames, {}});
        ASSERT_TRUE(segmented.open(format));
        ASSERT_TRUE(feed(segmented, bytes));
        ASSERT_TRUE(segmented.finish());
        ASSERT_GT(segmented.segmentsSent(), 10u);
        joinsOf.push_back(segmented.joins());
        ASSERT_EQ(joinsOf.back().size(), segmented.segmentsSent() - 1);
        Mp3Writer one(pathOf(i, "one"), lameMp3Encoder(), {1, 0, {}});
        ASSERT_TRUE(one.open(format));
        ASSERT_TRUE(feed(one, bytes));
        ASSERT_TRUE(one.finish());
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> source = sound(c);
        const mp3check::Decoded a = mp3check::decodeWith("ffmpeg", pathOf(i, "segments"));
        EXPECT_TRUE(a.messages.isEmpty()) << a.messages.toStdString();
        const mp3check::Decoded m = mp3check::decodeWith("mpg123", pathOf(i, "segments"));
        EXPECT_TRUE(m.messages.isEmpty()) << m.messages.toStdString();
        const std::vector<int16_t> b = joins::decodeWithFfmpeg(pathOf(i, "one").toStdString());
        ASSERT_EQ(a.samples.size(), source.size());
        ASSERT_EQ(m.samples.size(), source.size());
        ASSERT_EQ(b.size(), source.size());

        const std::vector<double> ours = joins::windowSnr(source, a.samples, c.channels, c.rate);
        const std::vector<double> theirs = joins::windowSnr(source, b, c.channels, c.rate);
        const joins::SnrComparison snr = joins::compareSnr(ours, theirs);
        EXPECT_LE(snr.worstLoss, c.worstLoss) << "window " << snr.worstWindow;
        EXPECT_NEAR(snr.meanFirst, snr.meanSecond, 0.05);
        size_t worse = 0, measured = 0;
        for (size_t w = 0; w < ours.size(); ++w) {
            if (!std::isnan(ours[w])) {
                ++measured;
                worse += theirs[w] - ours[w] > 1.0 ? 1 : 0;
            }
        }
        EXPECT_LE(worse, measured / 100) << "windows more than 1 dB worse";

        // A join sits where its first frame from the later segment begins to
        // sound: the encoder delays the sound by 576 samples at every rate.
        std::vector<size_t> joinsAt;
        for (const Mp3Writer::SegmentJoin& j : joinsOf[i])
            joinsAt.push_back(j.frame * c.frameSamples - 576);
        const joins::JoinSteps steps = joins::joinSteps(a.samples, c.channels, c.rate, joinsAt);
        EXPECT_LE(steps.worstRatio, 1.5) << "join " << steps.worstJoin;
    }
}

TEST(Mp3Segments, SegmentsPadTheirFramesAsOneStreamWould)
{
    // At 44.1 kHz a frame is 417.96 bytes: now and then one is a byte longer.
    // Streams that start on that cycle give the file the one stream's pattern,
    // and so its size and the same bits for the same sound.
    const std::vector<uint8_t> pcm = joins::toBytes(joins::music(44100, 2, 30.0));
    QTemporaryDir dir;
    std::vector<QByteArray> files;
    for (unsigned threads : {2u, 1u}) {
        Mp3Writer writer(dir.filePath(QString::number(threads)), lameMp3Encoder(), {threads, 0, {}});
        ASSERT_TRUE(writer.open(makePcmFormat(2, 44100, 16)));
        ASSERT_TRUE(feed(writer, pcm));
        ASSERT_EQ(writer.segmented(), threads > 1);
        ASSERT_TRUE(writer.finish());
        files.push_back(readAll(dir.filePath(QString::number(threads))));
    }
    ASSERT_EQ(files[0].size(), files[1].size());
    const auto a = mp3check::parseFrames(files[0]), b = mp3check::parseFrames(files[1]);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 1; i < a.size(); ++i)
        ASSERT_EQ(a[i].length, b[i].length) << "frame " << i;
}

TEST(Mp3Segments, InfoFrameAgreesWithTheEncodersOwn)
{
    // One LAME stream writes its own tag; the same frames described by ours.
    QTemporaryDir dir;
    const QString path = dir.filePath("one.mp3");
    const std::vector<uint8_t> pcm = testsupport::sine16(440, 3.3, 44100, 2);
    Mp3Writer writer(path, lameMp3Encoder(), {1, 0, {}});
    ASSERT_TRUE(writer.open(makePcmFormat(2, 44100, 16)));
    ASSERT_TRUE(feed(writer, pcm));
    ASSERT_TRUE(writer.finish());

    const QByteArray file = readAll(path);
    const auto frames = mp3check::parseFrames(file);
    const mp3check::InfoTag lame = mp3check::readInfoTag(file, frames);
    ASSERT_TRUE(lame.present);
    ASSERT_EQ(lame.tagCrc, lame.computedTagCrc);

    Mp3InfoFrame ours;
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_TRUE(ours.addFrame(reinterpret_cast<const uint8_t*>(file.constData()) + frames[i].offset,
                                  static_cast<uint32_t>(frames[i].length)));
    ASSERT_EQ(ours.size(), static_cast<uint32_t>(frames[0].length));
    Mp3InfoFrame::Facts facts;
    facts.encoderName = "LAME3.100";
    facts.encoderDelay = 576;
    facts.decodedSamples = pcm.size() / 4;
    facts.sourceRate = 44100;
    const std::vector<uint8_t> tag = ours.build(facts);
    ASSERT_EQ(tag.size(), static_cast<size_t>(frames[0].length));

    QByteArray rebuilt = file;
    rebuilt.replace(0, static_cast<qsizetype>(frames[0].length), QByteArray(reinterpret_cast<const char*>(tag.data()), static_cast<qsizetype>(tag.size())));
    const mp3check::InfoTag mine = mp3check::readInfoTag(rebuilt, frames);
    ASSERT_TRUE(mine.present);
    EXPECT_EQ(mine.frames, lame.frames);
    EXPECT_EQ(mine.bytes, lame.bytes);
    EXPECT_EQ(mine.delay, lame.delay);
    EXPECT_EQ(mine.padding, lame.padding);
    EXPECT_EQ(mine.musicLength, lame.musicLength);
    EXPECT_EQ(mine.musicCrc, lame.musicCrc);
    EXPECT_EQ(mine.tagCrc, mine.computedTagCrc);
    // LAME's seek table is coarser: it may be a frame off.
    for (size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(mine.toc[i], lame.toc[i], 1 + 256.0 / lame.frames) << "entry " << i;
    EXPECT_EQ(rebuilt.left(4), file.left(4)) << "the frame header";

    // Facts the tag cannot carry give no frame at all.
    facts.decodedSamples = uint64_t{lame.frames} * 1152; // more than the frames hold after the delay
    EXPECT_TRUE(ours.build(facts).empty());
    facts.decodedSamples = 1000; // padding beyond 12 bits
    EXPECT_TRUE(ours.build(facts).empty());
    EXPECT_TRUE(Mp3InfoFrame{}.build(facts).empty());
}

namespace {

// An encoder whose streams with the bit reservoir never join: from a
// stream's second frame to its 40th every frame's main data starts 300 bytes
// back, after that none does, and the main data has no gap, so the reservoir
// runs dry at the 40th frame and an earlier stream there leaves no room.
// Streams without the reservoir borrow nothing and fill their frames. Frames
// of 44.1 kHz stereo at 128 kbit/s, unpadded, one per 1152 sample frames
// (delay 576), whose granules hold zero values (count1 table B, all ones).
class BorrowingEncoder : public Mp3EncoderApi {
public:
    BE_ERR beInitStream(const BE_CONFIG& c, uint32_t* perCall, uint32_t* outputSize, HBE_STREAM* s) const override
    {
        if (c.byMode != BE_MP3_MODE_STEREO || c.dwSampleRate != 44100)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        *perCall = 2 * 1152;
        *outputSize = 4 * kFrame;
        *s = new Stream{c.bNoRes != 0};
        std::lock_guard<std::mutex> g(lock_);
        ++(c.bNoRes ? withoutReservoir_ : withReservoir_);
        return BE_ERR_SUCCESSFUL;
    }
    BE_ERR beEncodeChunk(HBE_STREAM s, uint32_t n, const int16_t*, uint8_t* out, uint32_t* bytes) const override
    {
        auto* stream = static_cast<Stream*>(s);
        stream->sampleFrames += n / 2;
        *bytes = writeFrames(*stream, stream->sampleFrames / 1152, out);
        return BE_ERR_SUCCESSFUL;
    }
    BE_ERR beDeinitStream(HBE_STREAM s, uint8_t* out, uint32_t* bytes) const override
    {
        auto* stream = static_cast<Stream*>(s);
        *bytes = writeFrames(*stream, (stream->sampleFrames + 576 + 1151) / 1152 + 1, out);
        return BE_ERR_SUCCESSFUL;
    }
    BE_ERR beFrameGrid(HBE_STREAM, BE_FRAME_GRID* grid) const override
    {
        *grid = BE_FRAME_GRID{};
        grid->inputFrames = grid->outputFrames = 1152;
        grid->encoderDelay = 576;
        // ffmpeg takes the delay and padding only from a tag that names LAME.
        std::memcpy(grid->encoderName, "LAMEfake", 8);
        return BE_ERR_SUCCESSFUL;
    }
    BE_ERR beCloseStream(HBE_STREAM s) const override
    {
        delete static_cast<Stream*>(s);
        return BE_ERR_SUCCESSFUL;
    }

    int withReservoir() const { std::lock_guard<std::mutex> g(lock_); return withReservoir_; }
    int withoutReservoir() const { std::lock_guard<std::mutex> g(lock_); return withoutReservoir_; }

private:
    static constexpr uint32_t kFrame = 417, kPayload = kFrame - 4 - 32;
    struct Stream {
        bool noRes;
        uint64_t sampleFrames = 0;
        uint64_t frames = 0;
    };
    static uint32_t borrowed(const Stream& s, uint64_t frame) { return !s.noRes && frame >= 1 && frame < 40 ? 300 : 0; }

    // Frames up to `until`.
    static uint32_t writeFrames(Stream& s, uint64_t until, uint8_t* out)
    {
        uint32_t bytes = 0;
        for (; s.frames < until; ++s.frames, bytes += kFrame) {
            uint8_t* f = out + bytes;
            std::memset(f, 0, kFrame);
            f[0] = 0xFF;
            f[1] = 0xFB;
            f[2] = 0x90;
            const uint32_t begin = borrowed(s, s.frames);
            const uint32_t bits = 8 * (kPayload + begin - borrowed(s, s.frames + 1));
            size_t at = 0;
            auto put = [&](uint32_t value, int n) {
                for (int i = n - 1; i >= 0; --i, ++at)
                    if ((value >> i) & 1)
                        f[4 + at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
            };
            put(begin, 9);
            at += 3 + 8; // private bits, scale factor selection
            for (int part = 0; part < 4; ++part) {
                put(bits / 4, 12);
                at += 46;
                put(1, 1); // count1 table B
            }
            std::memset(f + 4 + 32, 0xFF, kPayload);
        }
        return bytes;
    }

    mutable std::mutex lock_;
    mutable int withReservoir_ = 0, withoutReservoir_ = 0;
};

} // namespace

TEST(Mp3Segments, ASegmentThatJoinsNowhereIsEncodedAgainWithoutTheReservoir)
{
    // Every join fails, so every segment after the first is encoded again
    // without the reservoir; the file is whole all the same.
    constexpr uint32_t S = 60;
    const uint64_t frames = uint64_t{kWarmUp + S + kPostRoll} + 3 * S + 40; // of input, 1152 sample frames each
    const std::vector<uint8_t> pcm(frames * 1152 * 4, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath("borrowed.mp3");
    BorrowingEncoder encoder;
    Mp3Writer writer(path, encoder, {2, S, {}});
    ASSERT_TRUE(writer.open(makePcmFormat(2, 44100, 16)));
    ASSERT_TRUE(feed(writer, pcm));
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(writer.segmentsSent(), 5u);
    ASSERT_EQ(writer.joins().size(), 4u);
    for (const Mp3Writer::SegmentJoin& j : writer.joins())
        EXPECT_EQ(j.kind, Mp3Writer::JoinKind::WithoutReservoir) << "at frame " << j.frame;
    EXPECT_EQ(encoder.withoutReservoir(), 4);
    EXPECT_EQ(encoder.withReservoir(), 6) << "the first stream and one per segment";

    const QByteArray file = readAll(path);
    const auto parsed = mp3check::parseFrames(file);
    const mp3check::InfoTag tag = mp3check::readInfoTag(file, parsed);
    ASSERT_TRUE(tag.present);
    EXPECT_EQ(tag.frames, parsed.size() - 1);
    EXPECT_EQ(uint64_t{tag.frames} * 1152 - static_cast<uint64_t>(tag.delay + tag.padding), frames * 1152);
    const std::string problem = mp3check::mainDataProblem(file, parsed, 1);
    EXPECT_TRUE(problem.empty()) << problem;
    // The first segment keeps its frames with the reservoir, up to the first join.
    EXPECT_GT(mp3check::borrowingFrames(file, parsed, 1), 30u);
    EXPECT_EQ(mp3check::borrowingFrames(file, parsed, 1 + writer.joins()[0].frame), 0u);
    const mp3check::Decoded decoded = mp3check::decodeWith("ffmpeg", path);
    EXPECT_TRUE(decoded.messages.isEmpty()) << decoded.messages.toStdString();
    EXPECT_EQ(decoded.samples.size(), 2 * 1152 * frames);
}

namespace {

// Fails one operation of one segment's stream, by its error code or by throwing.
class FailingSegment : public LameThrough {
public:
    int segment = 1;
    Op op = Op::Encode;
    bool throws = false;
    using LameThrough::Op;

protected:
    BE_ERR interfere(int s, Op o) const override
    {
        if (s != segment || o != op)
            return BE_ERR_SUCCESSFUL;
        if (o == Op::Encode && hits_++ < 5)
            return BE_ERR_SUCCESSFUL; // a little way into the segment
        if (throws)
            throw std::bad_alloc();
        return BE_ERR_INVALID_HANDLE;
    }

private:
    mutable std::atomic<int> hits_{0};
};

} // namespace

TEST(Mp3Segments, ASegmentThatFailsFailsTheWholeSave)
{
    const EncoderThreads threads(2);
    const WAVEFORMATEX format = makePcmFormat(2, 44100, 16);
    ChunkList chunks;
    testsupport::appendChunks(chunks, testsupport::sine16(440, 30.0, 44100, 2), format);
    using Op = FailingSegment::Op;
    const std::pair<Op, const char*> ops[] = {
        {Op::Init, "start"}, {Op::Encode, "encode"}, {Op::Deinit, "flush"}, {Op::Close, "close"}};
    for (const auto& [op, opName] : ops) {
        for (int variant = 0; variant < 4; ++variant) {
            const bool existing = variant & 1;
            const bool throws = variant & 2;
            SCOPED_TRACE(std::string(opName) + (existing ? ", over an existing file" : ", new file")
                         + (throws ? ", throwing" : ""));
            QTemporaryDir dir;
            const QString target = dir.filePath("song.mp3");
            if (existing) {
                QFile f(target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("previous song");
            }
            FailingSegment encoder;
            encoder.op = op;
            encoder.throws = throws;
            SaveJob job = wholeSave(chunks, format, target);
            job.encoder = &encoder;

            EXPECT_FALSE(runSave(job, {}));

            EXPECT_GT(encoder.inits(), 2) << "segments were started";
            EXPECT_EQ(encoder.stillOpen(), 0u) << "every started stream is closed";
            EXPECT_EQ(encoder.unknownCloses(), 0) << "and only once";
            EXPECT_EQ(entries(dir.path()), existing ? QStringList{"song.mp3"} : QStringList{});
            if (existing) {
                EXPECT_EQ(readAll(target), QByteArray("previous song"));
            }
        }
    }
}

namespace {

// Holds every segment stream in its first encode call until let go, and
// counts the streams held.
class GatedSegments : public LameThrough {
public:
    // Waits until `n` streams are held.
    void waitForHeld(int n) const
    {
        std::unique_lock<std::mutex> l(gate_);
        changed_.wait(l, [&] { return held_ >= n; });
    }
    void letGo() const
    {
        {
            std::lock_guard<std::mutex> g(gate_);
            open_ = true;
        }
        changed_.notify_all();
    }

protected:
    BE_ERR interfere(int segment, Op op) const override
    {
        if (segment < 0 || op != Op::Encode)
            return BE_ERR_SUCCESSFUL;
        std::unique_lock<std::mutex> l(gate_);
        ++held_;
        changed_.notify_all();
        changed_.wait(l, [&] { return open_; });
        return BE_ERR_SUCCESSFUL;
    }

private:
    mutable std::mutex gate_;
    mutable std::condition_variable changed_;
    mutable int held_ = 0;
    mutable bool open_ = false;
};

} // namespace

TEST(Mp3Segments, StoppingEndsEverySegmentStreamAfterItsCurrentCall)
{
    constexpr uint32_t S = 10;
    const std::vector<uint8_t> pcm = testsupport::sine16(440, 3.0, 44100, 2);
    // Two threads, three segments sent: two held in the encoder, one waiting.
    const size_t bytes = (uint64_t{kWarmUp + S + kPostRoll} + 2 * S) * 1152 * 4 + 4;
    ASSERT_LT(bytes, pcm.size());
    QTemporaryDir dir;
    GatedSegments encoder;
    std::stop_source closing;
    {
        Mp3Writer writer(dir.filePath("out.mp3"), encoder, {2, S, closing.get_token()});
        ASSERT_TRUE(writer.open(makePcmFormat(2, 44100, 16)));
        ASSERT_TRUE(writer.encode(pcm.data(), bytes));
        ASSERT_EQ(writer.segmentsSent(), 3u);
        encoder.waitForHeld(2);

        closing.request_stop();
        encoder.letGo();
        EXPECT_FALSE(writer.encode(pcm.data() + bytes, 4));
        EXPECT_FALSE(writer.finish());
        writer.release();

        const int calls = encoder.calls();
        // The first stream (opened with the writer) and the two held ones:
        // the waiting segment never started.
        EXPECT_EQ(encoder.inits(), 3);
        EXPECT_EQ(encoder.stillOpen(), 0u);
        EXPECT_EQ(encoder.unknownCloses(), 0);
        for (const auto& c : encoder.closed())
            EXPECT_EQ(c.encodes, c.segment < 0 ? 0 : 1) << "segment " << c.segment;
        writer.release();
        EXPECT_EQ(encoder.calls(), calls);
    }
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(Mp3Segments, AStopDuringTheSaveEndsItWithoutAFile)
{
    // The window closes while the segments are held in the encoder: the save
    // gives up without waiting for them, and nothing is left.
    const EncoderThreads threads(2);
    const WAVEFORMATEX format = makePcmFormat(2, 44100, 16);
    ChunkList chunks;
    testsupport::appendChunks(chunks, testsupport::sine16(440, 40.0, 44100, 2), format);
    QTemporaryDir dir;
    GatedSegments encoder;
    SaveJob job = wholeSave(chunks, format, dir.filePath("song.mp3"));
    job.encoder = &encoder;
    std::stop_source closing;
    bool saved = true;
    std::thread saving([&] { saved = runSave(job, closing.get_token()); });
    encoder.waitForHeld(2);
    closing.request_stop();
    encoder.letGo();
    saving.join();
    EXPECT_FALSE(saved);
    EXPECT_EQ(encoder.stillOpen(), 0u);
    EXPECT_EQ(encoder.unknownCloses(), 0);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(Mp3Segments, ReleasedHalfwayLeavesNoStreamAndNoFile)
{
    // Released while the threads are busy (no gate): whatever they were doing,
    // nothing runs on afterwards and nothing is left.
    const std::vector<uint8_t> pcm = testsupport::sine16(440, 12.0, 44100, 2);
    for (size_t share : {3u, 2u}) {
        QTemporaryDir dir;
        LameThrough encoder;
        {
            Mp3Writer writer(dir.filePath("out.mp3"), encoder, {2, 20, {}});
            ASSERT_TRUE(writer.open(makePcmFormat(2, 44100, 16)));
            std::vector<uint8_t> part(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(pcm.size() / share));
            ASSERT_TRUE(feed(writer, part));
            ASSERT_TRUE(writer.segmented());
            if (share == 2) {
                writer.release();
                EXPECT_EQ(encoder.stillOpen(), 0u);
                const int calls = encoder.calls();
                EXPECT_FALSE(writer.finish());
                EXPECT_EQ(encoder.calls(), calls);
            } // else: the destructor releases
        }
        EXPECT_EQ(encoder.stillOpen(), 0u);
        EXPECT_EQ(encoder.unknownCloses(), 0);
        EXPECT_TRUE(entries(dir.path()).isEmpty());
    }
}
