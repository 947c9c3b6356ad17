/*
 * Runs tones through the offline tempo and pitch processing and checks what the chunks hold
 * afterwards. Most tests fill a ChunkList, build a job over it, run it synchronously on the test's
 * own thread, and then read the chunks' working samples back for length, frequency and level.
 * Other tests go to single steps directly: how a result is divided among chunks, how a result file
 * is spread over them, and where the temporary files live. Across them runs one contract: a run
 * either replaces the working samples of its range or leaves them as they were, and no temporary
 * file outlives it.
 */
#include "sound/session/ProcessingFolder.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/files/WavHeader.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kChunk = CMusicStream::kBlockBytes;

// A sine cut to whole chunks, so that no padding silence enters the range.
Bytes wholeChunkSine(const WAVEFORMATEX& f, double hz, double seconds)
{
    Bytes pcm = f.wBitsPerSample == 8 ? testsupport::sine8(hz, seconds, f.nSamplesPerSec, f.nChannels)
                                      : testsupport::sine16(hz, seconds, f.nSamplesPerSec, f.nChannels);
    // Rounds down to a multiple of kChunk. A tone shorter than one chunk is instead grown to a
    // full one with zero bytes.
    pcm.resize(std::max<size_t>(kChunk, pcm.size() / kChunk * kChunk));
    return pcm;
}

// Copies the samples under the chunk's lock, so callers compare without holding it. The lock is a
// plain std::mutex: calling this, or changed(), while already holding it would deadlock.
Bytes working(const CMusicStream& c)
{
    std::lock_guard<std::mutex> guard(c.lock());
    return Bytes(c.workingSamples(), c.workingSamples() + c.workingSize());
}

bool changed(const CMusicStream& c)
{
    std::lock_guard<std::mutex> guard(c.lock());
    return c.changed();
}

// Joins the working samples of chunks first to last, both included. Each chunk is locked on its
// own, so the result is consistent only once the run has returned.
Bytes rangeBytes(const ChunkList& list, int first, int last)
{
    Bytes all;
    for (int i = first; i <= last; ++i) {
        const Bytes b = working(list.at(i));
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// One channel of interleaved PCM as values in -1 ... 1.
std::vector<double> channelOf(const Bytes& pcm, const WAVEFORMATEX& f, int channel)
{
    std::vector<double> out;
    const size_t frame = f.nBlockAlign;
    // An incomplete frame at the end is dropped. 8-bit samples are unsigned around 128, so 128
    // gives 0; 16-bit ones are signed with the low byte first, so the bytes 00 80 give -1.0.
    for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
        const size_t s = at + size_t(channel) * (f.wBitsPerSample / 8);
        if (f.wBitsPerSample == 8)
            out.push_back((pcm[s] - 128) / 128.0);
        else
            out.push_back(int16_t(pcm[s] | (pcm[s + 1] << 8)) / 32768.0);
    }
    return out;
}

// The middle half of a signal, away from the library's start-up and tail.
std::vector<double> middle(const std::vector<double>& x)
{
    return std::vector<double>(x.begin() + long(x.size() / 4), x.begin() + long(x.size() * 3 / 4));
}

// Frequency from upward crossings with a little hysteresis.
double frequency(const std::vector<double>& x, uint32_t rate)
{
    // A crossing counts only after the signal has been below -0.05 and then rises above 0.05, so
    // ripple around zero isn't counted twice. A tone quieter than 0.05 measures as 0 Hz.
    int ups = 0;
    bool low = false;
    for (double v : x) {
        if (v < -0.05)
            low = true;
        else if (v > 0.05 && low) {
            ++ups;
            low = false;
        }
    }
    return ups * double(rate) / double(x.size());
}

double rms(const std::vector<double>& x)
{
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return std::sqrt(sum / double(x.size()));
}

// The temporary files have names starting with a dot, which Unix systems treat as hidden. Without
// QDir::Hidden they would be missing from the list and the checks for an empty folder would pass
// regardless.
QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class Processing : public ::testing::Test {
protected:
    // Covers the whole list by default, with both ends of the range included; tests that need less
    // overwrite the range afterwards. The job keeps a pointer to the list, so the list must
    // outlive it.
    ProcessingJob job(const ChunkList& list, const WAVEFORMATEX& f, int tempo, int pitch) const
    {
        ProcessingJob j;
        j.sound = SoundRange{&list, f, ChunkRange{0, list.count() - 1}};
        j.amounts = Stretch{tempo, pitch};
        j.tempFolder = dir_.path();
        return j;
    }
    ProcessingResult run(const ProcessingJob& j) { return runProcessing(j, closing_.get_token()); }
    QTemporaryDir dir_;
    // Never asked to stop, so runs started through run() aren't cancelled. The closing case uses a
    // stop source of its own.
    std::stop_source closing_;
};

} // namespace

TEST_F(Processing, SinePropertiesAfterARun)
{
    struct Case {
        const char* name;
        uint16_t channels, bits;
        uint32_t rate;
        double hz, seconds;
        int tempo, pitch;
        double lengthRatio;  // output / input
        double tolerance;    // relative
        double outHz;        // 0: not measured
    };
    // The expected length is 1 / (1 + tempo / 10): tempo 10 gives 0.5, -9 gives 10 and 500 gives
    // 1/51. The expected frequency is hz * 2^(pitch / 12), so 12 steps double it, and tempo alone
    // leaves it unchanged.
    const Case cases[] = {
        {"steps 0/0, stereo 16-bit", 2, 16, 44100, 440, 1.0, 0, 0, 1.0, 0.03, 440},
        {"tempo +10 halves, mono 16-bit", 1, 16, 22050, 440, 1.5, 10, 0, 0.5, 0.03, 440},
        {"tempo -9 ten times longer", 1, 16, 8000, 200, 1.0, -9, 0, 10.0, 0.03, 200},
        // The library falls short of the full factor near the ends of a short input.
        {"tempo +500 about 51 times shorter", 1, 16, 22050, 440, 12.0, 500, 0, 1.0 / 51, 0.25, 0},
        {"pitch +12 doubles, stereo 16-bit", 2, 16, 44100, 440, 1.0, 0, 12, 1.0, 0.03, 880},
        {"pitch -12 halves, mono 8-bit", 1, 8, 22050, 440, 1.5, 0, -12, 1.0, 0.03, 220},
        {"tempo +3 pitch +2, stereo 8-bit", 2, 8, 22050, 440, 1.5, 3, 2, 1.0 / 1.3, 0.03, 440 * std::pow(2.0, 2.0 / 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WAVEFORMATEX f = makePcmFormat(c.channels, c.rate, c.bits);
        ChunkList list;
        testsupport::appendChunks(list, wholeChunkSine(f, c.hz, c.seconds), f);
        ASSERT_EQ(run(job(list, f, c.tempo, c.pitch)), ProcessingResult::Done);

        const double inBytes = double(list.count()) * kChunk;
        const Bytes out = rangeBytes(list, 0, list.count() - 1);
        EXPECT_NEAR(double(out.size()) / inBytes, c.lengthRatio, c.lengthRatio * c.tolerance);
        for (const auto& chunk : list) {
            EXPECT_TRUE(changed(*chunk));
            // Frames must not be split between chunks, or the channels would swap places from one
            // chunk to the next.
            EXPECT_EQ(working(*chunk).size() % f.nBlockAlign, 0u) << "chunk " << chunk->chunkIndex();
        }
        if (c.outHz > 0) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const auto x = middle(channelOf(out, f, ch));
                EXPECT_NEAR(frequency(x, c.rate), c.outHz, c.outHz * 0.03) << "channel " << ch;
                // The source tone has amplitude 0.5, hence an RMS of 0.5 / sqrt(2), about 0.354.
                // This catches a result with the right pitch but the wrong level.
                EXPECT_NEAR(rms(x), 0.5 / std::sqrt(2.0), 0.07) << "channel " << ch;
            }
        }
        EXPECT_TRUE(leftovers(dir_.path()).isEmpty()) << leftovers(dir_.path()).join(' ').toStdString();
    }
}

TEST_F(Processing, SecondRunStartsFromTheLoadedSamples)
{
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    ChunkList list;
    const Bytes pcm = wholeChunkSine(f, 440, 1.0);
    testsupport::appendChunks(list, pcm, f);
    ASSERT_EQ(run(job(list, f, 10, 12)), ProcessingResult::Done);
    // Had this run started from the first result, steps 0/0 would have kept its half length and
    // 880 Hz. Full length and 440 Hz show that it started from the loaded samples.
    ASSERT_EQ(run(job(list, f, 0, 0)), ProcessingResult::Done);
    const Bytes out = rangeBytes(list, 0, list.count() - 1);
    EXPECT_NEAR(double(out.size()) / double(pcm.size()), 1.0, 0.05);
    EXPECT_NEAR(frequency(middle(channelOf(out, f, 0)), 44100), 440, 440 * 0.03);
    // The loaded samples are never touched.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + kChunk, list.at(0).loadedSamples()));
}

TEST_F(Processing, OnlyTheMarkedRangeChanges)
{
    const WAVEFORMATEX f = makePcmFormat(1, 22050, 16);
    ChunkList list;
    testsupport::appendChunks(list, wholeChunkSine(f, 440, 2.0), f);  // five chunks
    ASSERT_EQ(list.count(), 5);
    ProcessingJob j = job(list, f, 10, 0);
    // Chunks 1, 2 and 3. At tempo 10 they share about one and a half chunks of output between
    // them, while 0 and 4 keep their loaded bytes and stay unmarked.
    j.sound.range = {1, 3};
    ASSERT_EQ(run(j), ProcessingResult::Done);
    for (int i : {0, 4}) {
        EXPECT_FALSE(changed(list.at(i))) << i;
        EXPECT_EQ(working(list.at(i)), Bytes(list.at(i).loadedSamples(), list.at(i).loadedSamples() + kChunk)) << i;
    }
    for (int i : {1, 2, 3})
        EXPECT_TRUE(changed(list.at(i))) << i;
    EXPECT_NEAR(double(rangeBytes(list, 1, 3).size()) / (3.0 * kChunk), 0.5, 0.03);
}

TEST(ProcessingShares, WholeFramesAndTheRestToTheLast)
{
    struct Case { uint32_t length; int chunks; int blockAlign; std::vector<uint32_t> shares; };
    // Each share is length / chunks rounded down to whole frames, and the last chunk takes the
    // remainder: 100 over 3 with 4-byte frames gives 33, cut to 32, and leaves 36. The remainder
    // itself isn't rounded, as 10 over 3 shows. A block align of 0 acts like 1. The largest length
    // lies beyond the signed 32-bit range, so sign or overflow errors in the arithmetic would show
    // there.
    const Case cases[] = {
        {1000, 1, 4, {1000}},
        {3, 5, 1, {0, 0, 0, 0, 3}},
        {100, 3, 1, {33, 33, 34}},
        {100, 3, 2, {32, 32, 36}},
        {100, 3, 4, {32, 32, 36}},
        {10, 3, 4, {0, 0, 10}},
        {0, 2, 4, {0, 0}},
        {100, 3, 0, {33, 33, 34}},
        {0xFFFFFFF0u, 7, 4, {613566752, 613566752, 613566752, 613566752, 613566752, 613566752, 613566768}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resultShares(c.length, c.chunks, c.blockAlign), c.shares) << c.length << " / " << c.chunks;
    EXPECT_TRUE(resultShares(100, 0, 4).empty());
}

TEST_F(Processing, ResultFileIsSpreadAllOrNothing)
{
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    const QString resultPath = dir_.filePath("result.wav");
    // The declared length is set apart from the bytes really stored, so a header can promise more
    // than the file holds. Opening truncates the previous case's file, and the stream closes on
    // return, so the data is on file before spreadResult reads it.
    auto writeResult = [&](uint32_t declared, const Bytes& data) {
        WavHeader h = WavHeader::pcm(2, 44100, 16);
        h.setDataLength(declared);
        const auto head = h.bytes();
        std::ofstream out(resultPath.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), head.size());
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    };
    Bytes data(1000);
    // The pattern repeats only every 256 bytes. With three chunks the shares start at 0, 332 and
    // 664, which are different points of the pattern, so a shifted or swapped share wouldn't
    // match.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);

    // An empty sizes list means the spread must fail and change nothing. Sizes of zero are a
    // success: those chunks end up empty and marked as changed.
    struct Case { const char* name; int chunks; uint32_t declared; size_t stored; std::vector<size_t> sizes; };
    const Case cases[] = {
        {"one chunk takes all", 1, 1000, 1000, {1000}},
        {"fewer bytes than chunks", 4, 3, 3, {0, 0, 0, 3}},
        {"three chunks, whole frames", 3, 1000, 1000, {332, 332, 336}},
        {"declared beyond the file", 3, 1000, 700, {}},
        {"header only, nothing declared", 2, 0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList list;
        testsupport::appendChunks(list, Bytes(size_t(c.chunks) * kChunk, 9), f);
        writeResult(c.declared, Bytes(data.begin(), data.begin() + long(c.stored)));
        const bool ok = spreadResult(resultPath, job(list, f, 0, 0));
        EXPECT_EQ(ok, !c.sizes.empty());
        size_t at = 0;
        for (int i = 0; i < c.chunks; ++i) {
            if (c.sizes.empty()) {
                EXPECT_FALSE(changed(list.at(i)));
                EXPECT_EQ(working(list.at(i)), Bytes(kChunk, 9));
                continue;
            }
            EXPECT_TRUE(changed(list.at(i)));
            // `at` runs through the data in chunk order, so the shares must follow one another
            // without a gap or an overlap.
            EXPECT_EQ(working(list.at(i)), Bytes(data.begin() + long(at), data.begin() + long(at + c.sizes[size_t(i)])));
            at += c.sizes[size_t(i)];
        }
    }
    ChunkList one;
    testsupport::appendChunks(one, Bytes(kChunk, 9), f);
    EXPECT_FALSE(spreadResult(dir_.filePath("missing.wav"), job(one, f, 0, 0)));
    EXPECT_FALSE(changed(one.at(0)));
}

TEST_F(Processing, FailedRunLeavesTheRangeAsItWas)
{
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        bool badFolder;
        bool closing;
        int selectionStart;
    };
    WAVEFORMATEX floatTag = makePcmFormat(2, 44100, 16);
    floatTag.wFormatTag = 3;
    // Each case breaks one condition and keeps the rest valid. The last asks for chunks 100 to 102
    // of a list that has only 0 to 2.
    const Case cases[] = {
        {"temp folder cannot be written", makePcmFormat(2, 44100, 16), true, false, 0},
        {"three channels", makePcmFormat(3, 44100, 16), false, false, 0},
        {"24-bit samples", makePcmFormat(2, 44100, 24), false, false, 0},
        {"format tag other than PCM", floatTag, false, false, 0},
        {"closing", makePcmFormat(2, 44100, 16), false, true, 0},
        {"no chunk in the range", makePcmFormat(2, 44100, 16), false, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList list;
        testsupport::appendChunks(list, Bytes(3 * kChunk, 0x11), c.format);
        // An earlier result that must survive.
        for (const auto& chunk : list) {
            // replaceWorkingLocked is called with the chunk's lock held. The 1234 bytes of 0x5A
            // differ from the loaded samples in size and value, so falling back to the loaded
            // sound would be noticed as well.
            std::lock_guard<std::mutex> guard(chunk->lock());
            chunk->replaceWorkingLocked(Bytes(1234, 0x5A));
        }
        ProcessingJob j = job(list, c.format, 5, 5);
        if (c.badFolder)
            j.tempFolder = dir_.filePath("no/such/folder");
        j.sound.range = {c.selectionStart, c.selectionStart + 2};
        std::stop_source closing;
        // The stop is requested before the run begins, so this covers a run that finds its token
        // already stopped, not one interrupted halfway.
        if (c.closing)
            closing.request_stop();
        EXPECT_EQ(runProcessing(j, closing.get_token()), ProcessingResult::Failed);
        for (const auto& chunk : list) {
            EXPECT_TRUE(changed(*chunk));
            EXPECT_EQ(working(*chunk), Bytes(1234, 0x5A));
        }
        EXPECT_TRUE(leftovers(dir_.path()).isEmpty()) << leftovers(dir_.path()).join(' ').toStdString();
    }
}

TEST_F(Processing, TemporaryFilesAreHiddenAndOurOwn)
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // The process id in the name keeps two running instances that share a folder from using each
    // other's files.
    EXPECT_EQ(QFileInfo(selectionFilePath(dir_.path())).fileName(), ".1545871-" + pid + ".dat");
    EXPECT_EQ(QFileInfo(resultFilePath(dir_.path())).fileName(), ".4534155-" + pid + ".dat");

    // Stale files of an earlier run are replaced, then removed.
    const WAVEFORMATEX f = makePcmFormat(1, 22050, 16);
    for (const QString& p : {selectionFilePath(dir_.path()), resultFilePath(dir_.path())}) {
        QFile stale(p);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // More than the 44100 bytes of the one-second tone, so a file written over without being
        // truncated would keep a stale tail. Each file is closed at the end of its loop pass,
        // before the run starts.
        stale.write(QByteArray(100000, 'z'));
    }
    ChunkList list;
    testsupport::appendChunks(list, wholeChunkSine(f, 440, 1.0), f);
    ASSERT_EQ(run(job(list, f, 0, 0)), ProcessingResult::Done);
    EXPECT_NEAR(double(rangeBytes(list, 0, list.count() - 1).size()), double(list.count()) * kChunk, 0.05 * list.count() * kChunk);
    EXPECT_TRUE(leftovers(dir_.path()).isEmpty());
}

TEST(ProcessingFolder, IsTheApplicationDataFolderAndExists)
{
    // Test mode points QStandardPaths at separate test locations, which keeps the user's real data
    // folder out of it. The setting is global to the process, so it is switched off again before
    // the checks.
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = processingFolder();
    QStandardPaths::setTestModeEnabled(false);
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QDir(folder).exists());
}
