// The save worker and the MP3 writer against a fake encoder that records
// every call, so the gathering rule and the failure paths can be seen exactly.
#include "sound/files/mp3/Mp3Writer.h"
#include "sound/session/SaveWorker.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace {

// The point where the fake encoder breaks down, listed in the order a save reaches them: starting
// the stream, the first and the last encode call, the flush, the info tag and the close. With
// Nothing the encoder does its part, and a save then fails only for its input, its target or a
// stop.
enum class FailAt { Nothing, Init, FirstEncode, LastEncode, Deinit, InfoTag, Close };

// Gives the failure point a readable name in the test trace. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when FailAt grows; the "?" is left
// for values outside the enumeration.
const char* name(FailAt f)
{
    switch (f) {
    case FailAt::Nothing: return "nothing";
    case FailAt::Init: return "init";
    case FailAt::FirstEncode: return "first encode";
    case FailAt::LastEncode: return "last encode";
    case FailAt::Deinit: return "deinit";
    case FailAt::InfoTag: return "info tag";
    case FailAt::Close: return "close";
    }
    return "?";
}

// Encodes each call as "E" + the 16-bit sample count; the flush gives
// "FLUSH" and the info tag is "TG", to be found over the first two bytes.
class FakeEncoder : public Mp3EncoderApi {
public:
    // Counted in 16-bit values over all channels, not in frames: 1000 of them make the 2000 byte
    // buffer that the expected call sizes below are worked out from.
    uint32_t samplesPerChunk = 1000;
    FailAt failAt = FailAt::Nothing;
    bool throws = false;                // fail by throwing std::bad_alloc instead of an error code
    // Has to suit the input of the test, since the fake cannot know which call will be the last:
    // it fails call number encodeCallsBeforeLast + 1.
    uint32_t encodeCallsBeforeLast = 0; // for FailAt::LastEncode

    // The records are mutable because the encoder interface declares its methods const, and
    // recording a call changes the fake.
    mutable BE_CONFIG config;
    mutable int initCalls = 0;
    mutable int closeCalls = 0;
    mutable int deinitCalls = 0;
    // Holds the sample count of each call that came with a valid handle, including one that then
    // failed.
    mutable std::vector<uint32_t> encodeCalls;
    // Holds the values of successful calls only, joined in call order, so a lost, repeated or
    // reordered buffer shows up in a comparison.
    mutable std::vector<int16_t> samples;
    mutable std::string produced; // everything handed out for the file, in order

    // Hands out the fake's own address as the stream handle, which lets every later call check
    // that it got the right one back. On failure the three output values stay untouched, so the
    // caller has no stream to close.
    BE_ERR beInitStream(const BE_CONFIG& c, uint32_t* spc, uint32_t* obs, HBE_STREAM* stream) const override
    {
        ++initCalls;
        config = c;
        // The call is counted and its configuration kept before this check, so a failed start
        // still shows in initCalls.
        if (failAt == FailAt::Init)
            return fail(BE_ERR_INVALID_FORMAT_PARAMETERS);
        *spc = samplesPerChunk;
        *obs = 16;
        *stream = const_cast<FakeEncoder*>(this);
        return BE_ERR_SUCCESSFUL;
    }
    // Accepts a buffer only while the stream is open, and answers with three bytes that spell out
    // its size: 1000 values are 0x03E8, giving 'E', 0xE8, 0x03. The file's content thus shows
    // which buffer sizes went in and in which order.
    BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t n, const int16_t* in, uint8_t* out, uint32_t* outBytes) const override
    {
        // A closed stream counts as an invalid handle, so a writer that encodes after closing gets
        // an error instead of passing unnoticed.
        if (stream != this || closeCalls > 0)
            return BE_ERR_INVALID_HANDLE;
        // Recorded before the failure checks, because they use the list's size as the number of
        // the current call.
        encodeCalls.push_back(n);
        if (failAt == FailAt::FirstEncode && encodeCalls.size() == 1)
            return fail(BE_ERR_BUFFER_TOO_SMALL);
        // With encodeCallsBeforeLast at 24, the size reaches 25 on the twenty-fifth call, and that
        // one fails.
        if (failAt == FailAt::LastEncode && encodeCalls.size() == encodeCallsBeforeLast + 1)
            return fail(BE_ERR_BUFFER_TOO_SMALL);
        samples.insert(samples.end(), in, in + n);
        // The string(1, char) form keeps a zero byte as content, where a plain C string would end
        // at it.
        const std::string bytes = "E" + std::string(1, char(n & 0xFF)) + std::string(1, char(n >> 8));
        return hand(bytes, out, outBytes);
    }
    // Ends the encoding with five recognisable bytes. They stay well within the 16 byte output
    // size that beInitStream announced, as do the three bytes of an encode call.
    BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* out, uint32_t* outBytes) const override
    {
        // Counted before the handle check, so a second flush or one after the close is noticed as
        // well.
        ++deinitCalls;
        if (stream != this || closeCalls > 0)
            return BE_ERR_INVALID_HANDLE;
        if (failAt == FailAt::Deinit)
            return fail(BE_ERR_INVALID_HANDLE);
        return hand("FLUSH", out, outBytes);
    }
    // Writes the tag to the caller's buffer but leaves it out of `produced`, because it goes over
    // bytes already in the file rather than after them; expectedFile() accounts for that.
    BE_ERR beInfoTag(HBE_STREAM stream, uint8_t* out, uint32_t capacity, uint32_t* tagBytes) const override
    {
        // deinitCalls must not be zero here: the tag is refused until the stream has been flushed,
        // which fixes the order flush, tag, close.
        if (stream != this || closeCalls > 0 || capacity < 2 || deinitCalls == 0)
            return BE_ERR_INVALID_HANDLE;
        if (failAt == FailAt::InfoTag)
            return fail(BE_ERR_INVALID_HANDLE);
        out[0] = 'T';
        out[1] = 'G';
        *tagBytes = 2;
        return BE_ERR_SUCCESSFUL;
    }
    // Counts the close even when it is set to fail, so the tests can tell that a failed close is
    // not tried again.
    BE_ERR beCloseStream(HBE_STREAM stream) const override
    {
        if (stream != this)
            return BE_ERR_INVALID_HANDLE;
        // From here on the encode, flush and tag calls answer with an invalid handle. Using the
        // same fake for another save needs this count put back to zero.
        ++closeCalls;
        return failAt == FailAt::Close ? fail(BE_ERR_INVALID_HANDLE) : BE_ERR_SUCCESSFUL;
    }

    // What the file should hold after a successful save.
    std::string expectedFile() const
    {
        // One buffer of 1000 values followed by the flush makes 'E', 0xE8, 0x03, "FLUSH"; with the
        // tag over the first two bytes the file holds "TG", 0x03, "FLUSH". The length does not
        // change.
        std::string f = produced;
        if (f.size() >= 2)
            f.replace(0, 2, "TG");
        return f;
    }

private:
    // Turns one failure point into two kinds of failure: the error code is returned, or bad_alloc
    // leaves the encoder call in its place. The save has to end as false for both.
    BE_ERR fail(BE_ERR code) const
    {
        if (throws)
            throw std::bad_alloc();
        return code;
    }
    // Passes bytes to the caller and notes them in `produced` in one step, so the expected file
    // cannot drift from what was really handed out. `out` must have room for all of them.
    BE_ERR hand(const std::string& bytes, uint8_t* out, uint32_t* outBytes) const
    {
        std::copy(bytes.begin(), bytes.end(), out);
        *outBytes = static_cast<uint32_t>(bytes.size());
        produced += bytes;
        return BE_ERR_SUCCESSFUL;
    }
};

// Chunks with distinct content: 16-bit values counting up from 1 across the list.
ChunkList countingChunks(int count, const WAVEFORMATEX& format)
{
    // Every chunk is a full block, so three chunks give 49152 bytes, or 24576 values.
    std::vector<uint8_t> pcm(static_cast<size_t>(count) * CMusicStream::kBlockBytes);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        // Counting from 1 keeps zero out of the data, and each value is unique up to 65535. Eight
        // chunks would hold 65536 values, the last of which wraps to 0.
        const auto v = static_cast<uint16_t>(i + 1);
        pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    ChunkList list;
    testsupport::appendChunks(list, pcm, format);
    return list;
}

// Working samples of chunk i become its first `size` loaded bytes.
void shrinkWorking(CMusicStream& chunk, int size)
{
    // replaceWorkingLocked() expects the chunk's lock to be held by its caller.
    std::lock_guard<std::mutex> guard(chunk.lock());
    std::vector<uint8_t> bytes(chunk.loadedSamples(), chunk.loadedSamples() + size);
    chunk.replaceWorkingLocked(std::move(bytes));
}

// The 16-bit values the encoder should see: the range's working bytes, odd byte dropped.
std::vector<int16_t> expectedSamples(const ChunkList& list, int from, int to)
{
    std::vector<uint8_t> bytes;
    for (const auto& c : list) {
        // The range is compared with the chunk's own index, both ends included.
        if (!ChunkRange{from, to}.contains(c->chunkIndex()))
            continue;
        std::lock_guard<std::mutex> guard(c->lock());
        bytes.insert(bytes.end(), c->workingSamples(), c->workingSamples() + c->workingSize());
    }
    // Integer division drops the odd byte: 16384 + 3001 = 19385 bytes become 9692 values.
    std::vector<int16_t> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return values;
}

// A file that cannot be opened reads as empty, the same as an empty file; whether a file exists is
// what entries() is for.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and system entries are listed too, so a temporary file left behind by a failed save
// cannot escape the check.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A fresh folder, sound, stop source and encoder for each case, so no counts or files carry over.
// `format` has to stay declared before `chunks`, whose initialiser uses it.
struct Fixture {
    QTemporaryDir dir;
    WAVEFORMATEX format = makePcmFormat(2, 44100, 16);
    ChunkList chunks = countingChunks(3, format);
    std::stop_source closing;
    FakeEncoder fake;

    // The job points at the fixture's chunks and encoder rather than owning them, so it must not
    // outlive the fixture. `first` and `last` are both part of the range.
    SaveJob job(int first, int last, const QString& file = "out.mp3")
    {
        SaveJob j;
        j.sound = SoundRange{&chunks, format, ChunkRange{first, last}};
        j.savePath = dir.filePath(file);
        j.encoder = &fake;
        return j;
    }
    // Calls runSave() directly and returns its result, with a token that reports a stop once
    // `closing` has been asked for one.
    bool save(const SaveJob& j) { return runSave(j, closing.get_token()); }
};

} // namespace

TEST(SaveWorker, GathersFullBuffersAndLeavesTheRestToTheFinish)
{
    // Capacity is 2000 bytes (1000 values). Sizes are working sizes of chunks 0..2 (-1: untouched 16384).
    struct Case {
        // Each expected call list follows from the bytes in range: 1300 + 1400 = 2700 bytes are
        // 1350 values, one full buffer of 1000 and a rest of 350.
        const char* name;
        std::vector<int> sizes;
        int from, to;
        std::vector<uint32_t> calls;
    };
    const std::vector<uint32_t> whole = [] {
        std::vector<uint32_t> c(24, 1000);
        c.push_back(576); // 3 x 16384 = 49152 bytes = 24 x 2000 + 1152
        return c;
    }();
    const Case cases[] = {
        {"range smaller than one buffer", {1500, -1, -1}, 0, 0, {750}},
        {"exact multiple: the last full buffer goes to the finish", {2000, 2000, 4000}, 0, 2, {1000, 1000, 1000, 1000}},
        {"exactly one buffer", {2000, -1, -1}, 0, 0, {1000}},
        {"odd byte count: the last byte is dropped", {-1, 3001, -1}, 0, 1, {1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                                                           1000, 1000, 692}},
        {"buffers span chunk boundaries", {-1, -1, -1}, 0, 2, whole},
        {"only chunks inside the range", {-1, 1500, -1}, 1, 1, {750}},
        {"both ends included", {1200, 1300, 1400}, 1, 2, {1000, 350}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        for (int i = 0; i < 3; ++i)
            if (c.sizes[static_cast<size_t>(i)] >= 0)
                shrinkWorking(fx.chunks.at(i), c.sizes[static_cast<size_t>(i)]);

        ASSERT_TRUE(fx.save(fx.job(c.from, c.to)));
        EXPECT_EQ(fx.fake.encodeCalls, c.calls);
        // Read from the chunks after the save, so this also fails if the save changed the working
        // samples in a way that no longer matches what was encoded.
        EXPECT_EQ(fx.fake.samples, expectedSamples(fx.chunks, c.from, c.to));
        EXPECT_EQ(fx.fake.deinitCalls, 1);
        EXPECT_EQ(fx.fake.closeCalls, 1);
        const QByteArray file = readAll(fx.dir.filePath("out.mp3"));
        // Built with an explicit size, since the encoded lengths can contain zero bytes.
        EXPECT_EQ(std::string(file.constData(), static_cast<size_t>(file.size())), fx.fake.expectedFile());
        EXPECT_EQ(entries(fx.dir.path()), QStringList{"out.mp3"});
    }
}

TEST(SaveWorker, NothingToEncodeFailsAndWritesNothing)
{
    // Sizes are working sizes of chunks 0..2 (-1: untouched); 16-bit stereo
    // needs 4 bytes for one sample frame.
    struct Case { const char* name; std::vector<int> sizes; int from, to; };
    // The chunks have indexes 0 to 2, so the range 3 to 10 meets none of them. In the last case 2
    // + 1 = 3 bytes stay one short of a stereo frame.
    const Case cases[] = {
        {"range without chunks", {-1, -1, -1}, 3, 10},
        {"range of empty chunks", {0, 0, -1}, 0, 1},
        {"a single byte", {1, -1, -1}, 0, 0},
        {"less than one frame over two chunks", {2, 1, -1}, 0, 1},
    };
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", new file"));
            Fixture fx;
            for (int i = 0; i < 3; ++i)
                if (c.sizes[static_cast<size_t>(i)] >= 0)
                    shrinkWorking(fx.chunks.at(i), c.sizes[static_cast<size_t>(i)]);
            const QString target = fx.dir.filePath("out.mp3");
            if (existing) {
                QFile f(target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("previous song");
            }
            EXPECT_FALSE(fx.save(fx.job(c.from, c.to)));
            // The refusal has to come before the encoder is started, not from an encoder given
            // nothing.
            EXPECT_EQ(fx.fake.initCalls, 0);
            EXPECT_EQ(entries(fx.dir.path()), existing ? QStringList{"out.mp3"} : QStringList{});
            if (existing) {
                EXPECT_EQ(readAll(target), QByteArray("previous song"));
            }
        }
    }
    // The writer itself refuses to finish a file without a sample frame.
    Fixture fx;
    {
        // The inner block destroys the writer before the checks below, so they see the state after
        // its clean-up.
        Mp3Writer writer(fx.dir.filePath("out.mp3"), fx.fake);
        ASSERT_TRUE(writer.open(fx.format));
        const uint8_t half[2] = {1, 2};
        // Two bytes are accepted because more could follow; only finish() can tell that the 4
        // bytes of a frame never came together.
        ASSERT_TRUE(writer.encode(half, 2));
        EXPECT_FALSE(writer.finish());
    }
    EXPECT_EQ(fx.fake.closeCalls, 1);
    EXPECT_TRUE(entries(fx.dir.path()).isEmpty());
}

TEST(SaveWorker, ConfiguresMonoOrPlainStereoAt128)
{
    struct Case { uint16_t channels; uint32_t rate; uint8_t mode; };
    for (const Case& c : {Case{1, 22050, BE_MP3_MODE_MONO}, Case{2, 48000, BE_MP3_MODE_STEREO}}) {
        Fixture fx;
        // The format is replaced before the chunks are rebuilt, because countingChunks() gives it
        // to each of them.
        fx.format = makePcmFormat(c.channels, c.rate, 16);
        fx.chunks = countingChunks(1, fx.format);
        ASSERT_TRUE(fx.save(fx.job(0, 0)));
        EXPECT_EQ(fx.fake.config.dwConfig, BE_CONFIG_MP3);
        EXPECT_EQ(fx.fake.config.dwSampleRate, c.rate);
        EXPECT_EQ(fx.fake.config.byMode, c.mode);
        EXPECT_EQ(fx.fake.config.wBitrate, 128);
        EXPECT_EQ(fx.fake.config.bPrivate, 0);
        EXPECT_EQ(fx.fake.config.bCRC, 0);
        EXPECT_EQ(fx.fake.config.bCopyright, 0);
        EXPECT_EQ(fx.fake.config.bOriginal, 0);
    }
}

TEST(SaveWorker, WidensEightBitSamples)
{
    Fixture fx;
    fx.format = makePcmFormat(1, 8000, 8);
    // 128 is the zero level of unsigned 8-bit sound, so all but the first four samples have to
    // come out as 0.
    std::vector<uint8_t> block(CMusicStream::kBlockBytes, 128);
    block[0] = 0;
    block[1] = 255;
    block[2] = 129;
    block[3] = 127;
    // The fixture starts with three 16-bit stereo chunks; they go first so that the only chunk is
    // the 8-bit one.
    fx.chunks.freeAll();
    fx.chunks.append(std::make_unique<CMusicStream>(0, block.data(), fx.format));

    ASSERT_TRUE(fx.save(fx.job(0, 0)));
    EXPECT_EQ(fx.fake.config.byMode, BE_MP3_MODE_MONO);
    // One 8-bit sample is one byte, so a block gives as many values as it has bytes, twice as many
    // as with 16 bits.
    ASSERT_EQ(fx.fake.samples.size(), static_cast<size_t>(CMusicStream::kBlockBytes));
    // The rule is (value - 128) x 256: 0 gives -32768, 255 gives 127 x 256 = 32512, and 129 and
    // 127 give one step either side of zero.
    EXPECT_EQ(fx.fake.samples[0], -32768);
    EXPECT_EQ(fx.fake.samples[1], 32512);
    EXPECT_EQ(fx.fake.samples[2], 256);
    EXPECT_EQ(fx.fake.samples[3], -256);
    EXPECT_EQ(fx.fake.samples[4], 0);
    EXPECT_EQ(fx.fake.samples.back(), 0);
}

TEST(SaveWorker, FormatsItCannotEncodeFailBeforeTheEncoder)
{
    for (const WAVEFORMATEX& format : {makePcmFormat(6, 48000, 16), makePcmFormat(3, 44100, 16),
                                       makePcmFormat(2, 44100, 24), makePcmFormat(0, 44100, 16)}) {
        Fixture fx;
        // Only the format changes; the chunks remain those of the fixture, so there is sound to
        // encode and the refusal comes from the format.
        fx.format = format;
        EXPECT_FALSE(fx.save(fx.job(0, 2)));
        EXPECT_EQ(fx.fake.initCalls, 0);
        EXPECT_TRUE(entries(fx.dir.path()).isEmpty());
    }
}

TEST(SaveWorker, AFailedOperationLeavesNoFileAndKeepsAnExistingOne)
{
    // Whole list: 25 encode calls, the last from the finish.
    // Each operation fails by its error code or by throwing (out of memory).
    for (FailAt failAt : {FailAt::Init, FailAt::FirstEncode, FailAt::LastEncode, FailAt::Deinit, FailAt::InfoTag,
                          FailAt::Close}) {
        for (int variant = 0; variant < 4; ++variant) {
            // Bit 0 selects the existing file and bit 1 the exception, so the values 0 to 3 cover
            // all four combinations.
            const bool existing = variant & 1;
            const bool throws = variant & 2;
            SCOPED_TRACE(std::string(name(failAt)) + (existing ? ", over an existing file" : ", new file")
                         + (throws ? ", throwing" : ""));
            Fixture fx;
            fx.fake.failAt = failAt;
            fx.fake.throws = throws;
            // The three chunks give 24 full buffers and a rest of 576 values, so this makes call
            // 25 the failing one.
            fx.fake.encodeCallsBeforeLast = 24;
            const QString target = fx.dir.filePath("out.mp3");
            if (existing) {
                QFile f(target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("previous song");
            }

            EXPECT_FALSE(fx.save(fx.job(0, 2)));

            // The encoder stream is closed exactly once whenever it was started.
            EXPECT_EQ(fx.fake.closeCalls, failAt == FailAt::Init ? 0 : 1);
            if (existing) {
                // A save that wrote straight into the target would already have destroyed the old
                // content by the time a late step such as the tag or the close fails.
                EXPECT_EQ(readAll(target), QByteArray("previous song"));
                EXPECT_EQ(entries(fx.dir.path()), QStringList{"out.mp3"});
            } else {
                EXPECT_TRUE(entries(fx.dir.path()).isEmpty());
            }
        }
    }
}

// Every writer, the encoder given by the test and the real ones alike: a save
// that is stopped or whose file cannot be made fails, puts nothing in the
// folder and leaves a file it would have replaced as it was; a successful
// save then replaces that file.
TEST(SaveWorker, AFailedSaveOfAnyTypeLeavesNothingAndKeepsAnExistingFile)
{
    struct Writer {
        const char* name;
        SaveFormat type;
        bool fake;   // the test's encoder rather than LAME
        uint16_t bits;
        qsizetype atLeast;   // bytes of a whole file of the three chunks
    };
    // The WAV sizes are the sample data alone: 3 x 16384 = 49152 bytes, and twice that from 8 bits
    // because each sample is widened to 16. The other limits are only low bounds that rule out an
    // empty or stub file.
    const Writer writers[] = {
        {"MP3, test encoder", SaveFormat::Mp3, true, 16, 20}, {"MP3, LAME", SaveFormat::Mp3, false, 16, 1000},
        {"WAV", SaveFormat::Wav, false, 16, 49152},           {"WAV from 8 bits", SaveFormat::Wav, false, 8, 98304},
        {"FLAC", SaveFormat::Flac, false, 16, 20},            {"FLAC from 8 bits", SaveFormat::Flac, false, 8, 20},
    };
    struct Failure {
        const char* name;
        const char* folder;   // below the temporary folder; "plain" is a file
        bool stopped;         // the window closes before the first block
        bool existing;        // over an existing file
    };
    const Failure failures[] = {
        {"stopped, new file", "", true, false},
        {"stopped, over an existing file", "", true, true},
        {"missing folder", "missing/", false, false},
        {"a file for a folder", "plain/", false, false},
    };
    for (const Writer& w : writers) {
        const QString file = "out." + saveFormatExtension(w.type);
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(w.name) + ", " + f.name);
            Fixture fx;
            fx.format = makePcmFormat(2, 44100, w.bits);
            fx.chunks = countingChunks(3, fx.format);
            // Made for every case, not just the one that uses it as a folder, so the folder
            // listing expected below is the same throughout.
            QFile plain(fx.dir.filePath("plain"));
            ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
            plain.write("not a folder");
            plain.close();
            SaveJob job = fx.job(0, 2, f.folder + file);
            job.type = w.type;
            // Without an encoder in the job the save uses the real one.
            if (!w.fake)
                job.encoder = nullptr;
            if (f.existing) {
                QFile old(job.savePath);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write("previous song");
            }
            // Requested before the save starts, so the outcome does not depend on timing.
            if (f.stopped)
                fx.closing.request_stop();

            EXPECT_FALSE(fx.save(job));

            if (w.fake) {
                // The encoder started and is closed exactly once; a stop
                // before the first block encodes nothing.
                EXPECT_EQ(fx.fake.closeCalls, 1);
                if (f.stopped) {
                    EXPECT_TRUE(fx.fake.encodeCalls.empty());
                    EXPECT_EQ(fx.fake.deinitCalls, 0);
                }
            }
            // QDir sorts by name, which puts "out.*" before "plain"; the lists are compared in
            // that order.
            EXPECT_EQ(entries(fx.dir.path()), f.existing ? (QStringList{file, "plain"}) : QStringList{"plain"});
            if (f.existing) {
                EXPECT_EQ(readAll(job.savePath), QByteArray("previous song"));
                // Not stopped, the same save replaces it.
                fx.fake.closeCalls = 0;
                // A stop source cannot be reset, so this save gets an empty token, which never
                // reports a stop. The close count was cleared because the fake refuses a stream it
                // has already closed.
                EXPECT_TRUE(runSave(job, {}));
                const QByteArray saved = readAll(job.savePath);
                EXPECT_GE(saved.size(), w.atLeast);
                EXPECT_NE(saved, QByteArray("previous song"));
                EXPECT_EQ(entries(fx.dir.path()), (QStringList{file, "plain"}));
            }
        }
    }
}
