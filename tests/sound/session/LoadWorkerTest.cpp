/*
 * Runs loadMultimedia on real files and checks what it hands to a RecordingTarget, which keeps the
 * format, the playback rate, the chunks and a log of its calls. A load reports the format, then
 * the rate, then one chunk after another. The expected bytes come from the PCM a WAV was written
 * from or, for other media, from the ffmpeg tool's own decode. The result follows one rule: false
 * means the target was left without sound, while true covers a complete load and also one cut
 * short by a stop request or by an exception during the reading.
 */
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "sound/session/LoadWorker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

using namespace media;

namespace {

constexpr int kBlock = CMusicStream::kBlockBytes;

// Returns the path because the loader opens files itself. The files share one scratch directory,
// so give each case a name of its own.
fs::path writeWav(const std::string& name, const WAVEFORMATEX& f, const std::vector<uint8_t>& pcm)
{
    const fs::path p = scratchDir() / name;
    writeFile(p, wavBytes(f, pcm));
    return p;
}

// The chunks hold exactly `pcm`, cut into blocks, the last one padded with `silence`.
void expectSound(const RecordingTarget& t, const std::vector<uint8_t>& pcm, uint8_t silence, const std::string& what)
{
    // With no expected bytes the checks below would accept a load without chunks, so a reference
    // decode that came back empty has to fail here.
    ASSERT_FALSE(pcm.empty()) << what;
    // Rounds up, so 20000 bytes need two blocks. Passing this also means the joined blocks are at
    // least as long as pcm, which the three-iterator mismatch below relies on.
    ASSERT_EQ(t.chunks.size(), (pcm.size() + kBlock - 1) / kBlock) << what;
    const std::vector<uint8_t> all = t.joined();
    const auto diff = std::mismatch(pcm.begin(), pcm.end(), all.begin());
    ASSERT_TRUE(diff.first == pcm.end()) << what << ": first differing byte at " << (diff.first - pcm.begin());
    for (size_t i = pcm.size(); i < all.size(); ++i)
        ASSERT_EQ(all[i], silence) << what << ": padding byte " << i;
}

// The last two fields are derived: 2 channels of 16 bits give a block align of 4, and at 44100 Hz
// that makes 176400 bytes per second.
void expectFormat(const WAVEFORMATEX& f, int channels, uint32_t rate, int bits, const std::string& what)
{
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM) << what;
    EXPECT_EQ(f.nChannels, channels) << what;
    EXPECT_EQ(f.nSamplesPerSec, rate) << what;
    EXPECT_EQ(f.wBitsPerSample, bits) << what;
    EXPECT_EQ(f.nBlockAlign, channels * bits / 8) << what;
    EXPECT_EQ(f.nAvgBytesPerSec, rate * static_cast<uint32_t>(channels * bits / 8)) << what;
}

// The call log of a complete load: F for the format, R for the rate, then a C for each chunk, so
// three chunks give "FRCCC". Comparing whole strings checks the order as well as the number of
// calls.
std::string callsFor(size_t chunks) { return "FR" + std::string(chunks, 'C'); }

} // namespace

TEST(LoadWorker, WavLoadsItsOwnBytesWithSilentPadding)
{
    // The silence value depends on the sample size: 8-bit PCM is unsigned and rests at 128, 16-bit
    // PCM is signed and rests at 0. In the exact case, 16000 mono 16-bit samples per second are
    // 32000 bytes, so 2 * kBlock / 32000 seconds fill two blocks.
    struct Case { const char* name; WAVEFORMATEX format; std::vector<uint8_t> pcm; uint8_t silence; };
    const Case cases[] = {
        // 176400 bytes: ten whole blocks and a short eleventh.
        {"s16-stereo.wav", makePcmFormat(2, 44100, 16), testsupport::sine16(440, 1.0, 44100, 2), 0},
        // 20000 bytes: one whole block and a short second.
        {"u8-mono.wav", makePcmFormat(1, 8000, 8), testsupport::sine8(300, 2.5, 8000, 1), 128},
        // Exactly two blocks: nothing to pad.
        {"s16-mono-exact.wav", makePcmFormat(1, 16000, 16), testsupport::sine16(100, 2.0 * kBlock / 32000.0, 16000, 1), 0},
    };
    for (const Case& c : cases) {
        RecordingTarget t;
        // A default-constructed token has no stop source behind it, so this load cannot be asked
        // to stop.
        const std::stop_token closing;
        ASSERT_TRUE(loadMultimedia(writeWav(c.name, c.format, c.pcm).string(), t, closing)) << c.name;
        expectFormat(t.format, c.format.nChannels, c.format.nSamplesPerSec, c.format.wBitsPerSample, c.name);
        EXPECT_EQ(t.rate, c.format.nSamplesPerSec) << c.name;
        expectSound(t, c.pcm, c.silence, c.name);
        EXPECT_EQ(t.calls, callsFor(t.chunks.size())) << c.name;
    }
}

TEST(LoadWorker, CompressedAndVideoSoundMatchTheFfmpegTool)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    struct Case { const char* name; int channels; uint32_t rate; };
    const Case cases[] = {
        {"tone.mp3", 2, 44100},
        {"mono.mp3", 1, 22050},
        {"clip.mp4", 2, 48000},      // the sound of a video
        {"surround.wav", 2, 48000},  // 5.1 mixed down to stereo
    };
    for (const Case& c : cases) {
        const fs::path p = fixture(c.name);
        ASSERT_FALSE(p.empty()) << "cannot make " << c.name;
        RecordingTarget t;
        const std::stop_token closing;
        ASSERT_TRUE(loadMultimedia(p.string(), t, closing)) << c.name;
        expectFormat(t.format, c.channels, c.rate, 16, c.name);
        EXPECT_EQ(t.rate, c.rate) << c.name;
        // The tool decodes to the same channel count as the load, so for the 5.1 file the two
        // stereo mixes are compared, byte for byte.
        expectSound(t, referenceDecode(p, "s16le", c.channels), 0, c.name);
        EXPECT_EQ(t.calls, callsFor(t.chunks.size())) << c.name;
    }
}

// An empty sound counts as a success: the format and rate still arrive, only the chunks are
// missing. expectSound is no use here because it rejects empty data.
TEST(LoadWorker, SoundFileOfZeroLengthIsDoneWithNoChunks)
{
    RecordingTarget t;
    const std::stop_token closing;
    ASSERT_TRUE(loadMultimedia(writeWav("empty-data.wav", makePcmFormat(2, 44100, 16), {}).string(), t, closing));
    EXPECT_EQ(t.calls, "FR");
    EXPECT_EQ(t.rate, 44100u);
    EXPECT_TRUE(t.chunks.empty());
}

TEST(LoadWorker, ClosingStopsAfterTheCurrentBlock)
{
    // 108 blocks: more than the decoder runs ahead, so stopping must wake it.
    const std::vector<uint8_t> pcm = testsupport::sine16(440, 10.0, 44100, 2);
    const std::string path = writeWav("closing.wav", makePcmFormat(2, 44100, 16), pcm).string();
    // setAtChunk counts from 1, and the 0 in the first case matches no append. That case still
    // expects one chunk, since the request is honoured after a block is appended, not before the
    // first.
    struct Case { const char* name; bool setBefore; int setAtChunk; size_t chunks; };
    const Case cases[] = {
        {"set before the load", true, 0, 1},
        {"set while appending the first", false, 1, 1},
        {"set while appending the fifth", false, 5, 5},
    };
    for (const Case& c : cases) {
        RecordingTarget t;
        std::stop_source closing;
        if (c.setBefore)
            closing.request_stop();
        t.afterAppend = [&](int count) { if (count == c.setAtChunk) closing.request_stop(); };
        // A load ended by closing still returns true; only the number of chunks shows that it
        // stopped early.
        EXPECT_TRUE(loadMultimedia(path, t, closing.get_token())) << c.name;
        EXPECT_EQ(t.chunks.size(), c.chunks) << c.name;
    }
}

TEST(LoadWorker, ClosingFromAnotherThreadEndsTheLoad)
{
    const std::vector<uint8_t> pcm = testsupport::sine16(440, 30.0, 44100, 2); // 323 blocks
    const std::string path = writeWav("closing-long.wav", makePcmFormat(2, 44100, 16), pcm).string();
    RecordingTarget t;
    std::stop_source closing;
    std::mutex m;
    std::condition_variable cv;
    int appended = 0;
    bool finished = false;
    t.afterAppend = [&](int count) {
        std::lock_guard<std::mutex> g(m);
        appended = count;
        cv.notify_all();
    };
    bool result = false;
    std::thread worker([&] {
        result = loadMultimedia(path, t, closing.get_token());
        std::lock_guard<std::mutex> g(m);
        finished = true;
        cv.notify_all();
    });
    int appendedWhenSet = 0;
    {
        std::unique_lock<std::mutex> lock(m);
        // Waiting for finished as well keeps a load that ends before its third chunk from using up
        // the whole timeout.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return appended >= 3 || finished; }));
        // The lock is still held here, so the worker cannot get through its callback and change
        // appended between the request and the copy below.
        closing.request_stop();
        appendedWhenSet = appended;
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }));
    }
    // Join before reading result and the target, which the worker writes without holding the
    // mutex.
    worker.join();
    EXPECT_TRUE(result);
    // One extra chunk is allowed because the worker may already be appending when the stop is
    // requested: with 3 counted, a fourth may be stored while its callback waits for the mutex.
    EXPECT_LE(static_cast<int>(t.chunks.size()), appendedWhenSet + 1);
}

TEST(LoadWorker, BadInputsFailWithoutTouchingTheTarget)
{
    const fs::path dir = scratchDir() / "bad";
    fs::create_directories(dir);
    writeFile(dir / "empty.wav", {});
    writeFile(dir / "noise.mp3", randomBytes(200000, 7));
    // Nothing ever opens the other end of this pipe, so a plain blocking open for reading would
    // hang the test instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    std::vector<std::pair<std::string, fs::path>> cases = {
        {"missing file", dir / "missing.mp3"},
        {"empty file", dir / "empty.wav"},
        {"directory", dir},
        {"named pipe (would block)", dir / "pipe.wav"},
        {"empty path", fs::path()},
    };
    // Only these two cases need the ffmpeg tool; the others run without it.
    if (haveFfmpeg()) {
        cases.emplace_back("video without sound", fixture("mute.mp4"));
        const std::vector<uint8_t> mp4 = readFile(fixture("clip.mp4"));
        // Keeps the first 60 percent of the file. Unlike the halved MP3 in
        // DamagedMp3KeepsWhatCanBeDecoded, this has to fail outright.
        writeFile(dir / "cut.mp4", std::vector<uint8_t>(mp4.begin(), mp4.begin() + static_cast<long>(mp4.size() * 6 / 10)));
        cases.emplace_back("truncated MP4", dir / "cut.mp4");
    }
    for (const auto& [name, path] : cases) {
        RecordingTarget t;
        const std::stop_token closing;
        EXPECT_FALSE(loadMultimedia(path.string(), t, closing)) << name;
        // An empty log means the failure was found before even the format was reported, so a
        // target keeps whatever it held.
        EXPECT_EQ(t.calls, "") << name;
    }

    // Random bytes may or may not look like some format: either outcome is
    // fine as long as a done load reported its format first.
    RecordingTarget t;
    const std::stop_token closing;
    if (loadMultimedia((dir / "noise.mp3").string(), t, closing))
        EXPECT_EQ(t.calls, callsFor(t.chunks.size()));
    else
        EXPECT_EQ(t.calls, "");
}

TEST(LoadWorker, DamagedMp3KeepsWhatCanBeDecoded)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    const fs::path source = fixture("tone.mp3");
    ASSERT_FALSE(source.empty());
    const std::vector<uint8_t> mp3 = readFile(source);
    const std::vector<uint8_t> whole = referenceDecode(source, "s16le", 2);

    // Cut in half: done, and what is there is the start of the sound.
    const fs::path cut = scratchDir() / "cut.mp3";
    writeFile(cut, std::vector<uint8_t>(mp3.begin(), mp3.begin() + static_cast<long>(mp3.size() / 2)));
    RecordingTarget t;
    const std::stop_token closing;
    ASSERT_TRUE(loadMultimedia(cut.string(), t, closing));
    ASSERT_GT(t.chunks.size(), 3u);
    ASSERT_LT(t.chunks.size(), (whole.size() + kBlock - 1) / kBlock);
    const std::vector<uint8_t> got = t.joined();
    // Leaves out the last chunk, which may end in padding or in the frame that was cut: of 5
    // chunks, the first 4 are compared. The two size checks above ensure that at least three
    // blocks are compared and that the whole sound is long enough for it.
    const size_t prefix = (t.chunks.size() - 1) * kBlock;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(prefix), whole.begin()));

    // Garbage in the middle: the damaged frames are skipped and the rest
    // decodes, as the ffmpeg tool does it.
    std::vector<uint8_t> damaged = mp3;
    const std::vector<uint8_t> noise = randomBytes(3000, 11);
    // Overwrites bytes rather than inserting them, so the file keeps its length and the frames
    // after the noise stay where they were.
    std::copy(noise.begin(), noise.end(), damaged.begin() + static_cast<long>(mp3.size() / 3));
    const fs::path hurt = scratchDir() / "damaged.mp3";
    writeFile(hurt, damaged);
    RecordingTarget d;
    ASSERT_TRUE(loadMultimedia(hurt.string(), d, closing));
    // The reference is the tool's decode of the damaged file, not of the intact one, because the
    // skipped frames change the expected sound.
    expectSound(d, referenceDecode(hurt, "s16le", 2), 0, "damaged.mp3");
}

TEST(LoadWorker, AnyPathTheSystemCanOpenLoads)
{
    const std::vector<uint8_t> pcm = testsupport::sine16(440, 0.5, 22050, 1);
    fs::path deep = scratchDir() / "paths";
    // Each round adds a separator and 60 characters, which makes the whole path long while every
    // single directory name stays short.
    while (deep.string().size() < 400)
        deep /= std::string(60, 'd');
    // POSIX file names are plain bytes, so the names that are not valid UTF-8 must reach the
    // system unchanged, with no conversion on the way.
    const fs::path cases[] = {
        deep / "long.wav",                       // well past 260 bytes
        scratchDir() / "paths" / "소리 a:b.wav",  // Korean, a space and a colon
        scratchDir() / "paths" / "concat:x.wav",  // looks like a protocol
        scratchDir() / "paths" / "\xb3\xeb\xb7\xa1.wav",  // CP949, not UTF-8
        scratchDir() / "paths" / "caf\xe9 100%25.wav",       // Latin-1 and a percent sign
    };
    for (const fs::path& p : cases) {
        fs::create_directories(p.parent_path());
        writeFile(p, wavBytes(makePcmFormat(1, 22050, 16), pcm));
        RecordingTarget t;
        const std::stop_token closing;
        ASSERT_TRUE(loadMultimedia(p.string(), t, closing)) << p;
        expectSound(t, pcm, 0, p.string());
    }
}

namespace {

// A target that throws at one of its calls, as running out of memory would.
class ThrowingTarget : public RecordingTarget {
public:
    std::string throwAt;   // "F", "R" or "C<n>" (the n-th chunk, from 1)
    // Selects std::system_error instead of std::bad_alloc. The two have only std::exception as a
    // common base, so a handler for one does not catch the other.
    bool systemError = false;

    // In all three overrides the throw comes before the base call, so the failing call leaves
    // nothing in the log or the chunks.
    void setStreamFormat(const WAVEFORMATEX& f) override { maybeThrow("F"); RecordingTarget::setStreamFormat(f); }
    void setPlaybackSampleRate(uint32_t r) override { maybeThrow("R"); RecordingTarget::setPlaybackSampleRate(r); }
    void appendChunk(const uint8_t* block) override
    {
        // Names the chunk about to be added: with three stored this is "C4", which is why a throw
        // there leaves three chunks.
        maybeThrow("C" + std::to_string(chunks.size() + 1));
        RecordingTarget::appendChunk(block);
    }

private:
    void maybeThrow(const std::string& call)
    {
        if (call != throwAt)
            return;
        // The error code that std::thread reports when the system cannot start another thread.
        if (systemError)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        throw std::bad_alloc();
    }
};

} // namespace

TEST(LoadWorker, ExceptionsFailBeforeTheReadingAndKeepTheChunksDuringIt)
{
    // 176400 bytes: 11 chunks.
    const fs::path wav = writeWav("throwing.wav", makePcmFormat(2, 44100, 16), testsupport::sine16(440, 1.0, 44100, 2));
    // The result turns on when the throw comes, not on how much was read: "C1" is done with no
    // chunks at all, because the format and rate had already been accepted.
    struct Case { const char* throwAt; bool done; size_t chunks; };
    const Case cases[] = {
        {"F", false, 0},   // before the reading: a failed load
        {"R", false, 0},
        {"C1", true, 0},   // during it: done with the chunks read so far
        {"C4", true, 3},
    };
    for (const Case& c : cases) {
        for (bool systemError : {false, true}) {
            ThrowingTarget t;
            t.throwAt = c.throwAt;
            t.systemError = systemError;
            const std::stop_token closing;
            EXPECT_EQ(loadMultimedia(wav.string(), t, closing), c.done) << c.throwAt << " " << systemError;
            EXPECT_EQ(t.chunks.size(), c.chunks) << c.throwAt << " " << systemError;
        }
    }
}
