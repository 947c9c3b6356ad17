/*
 * Builds WAV files byte by byte, opens them with WavInFile and checks the parsed header, the place
 * where reading ends and the conversion to each sample type. The other half drives WavOutFile and
 * checks its output against literal bytes or by reading it back through WavInFile. Writers live in
 * inner scopes, so they are destroyed before their file is opened again. Expected failures are
 * compared as whole message texts, so rewording an error breaks these tests.
 */
#include "sound/files/WavInFile.h"
#include "sound/files/WavOutFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the machine's own byte order: 0xAC44 is stored as 44 AC.
void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void put32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
// Copies exactly four bytes without looking for a terminator, so a label may contain zeros but
// must have four readable characters.
void putTag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

// The declared length is independent of the body, which lets a test claim 1000 bytes and supply 4.
// No pad byte follows an odd body, so a reader must step over exactly the declared count.
Bytes block(const char* label, const Bytes& body, uint32_t declared)
{
    Bytes b;
    putTag(b, label);
    put32(b, declared);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes block(const char* label, const Bytes& body) { return block(label, body, uint32_t(body.size())); }

Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int extra = 0)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    // For 22050 Hz, 2 channels and 16 bits this gives 88200 bytes a second, and the block size
    // below it is 4.
    put32(b, rate * channels * bits / 8);
    put16(b, uint16_t(channels * bits / 8));
    put16(b, bits);
    for (int i = 0; i < extra; ++i)
        b.push_back(0xEE);  // would be read as samples if not skipped
    return b;
}

Bytes riff(const std::vector<Bytes>& blocks, const char* wave = "WAVE", const char* tag = "RIFF")
{
    Bytes b;
    putTag(b, tag);
    // Starts at 4 for the form tag; the first tag and the size field itself are not counted. A
    // 24-byte format block and a 16-byte data block give 44 in a file of 52 bytes.
    size_t size = 4;
    for (const Bytes& x : blocks)
        size += x.size();
    put32(b, uint32_t(size));
    putTag(b, wave);
    for (const Bytes& x : blocks)
        b.insert(b.end(), x.begin(), x.end());
    return b;
}

Bytes samples16(std::initializer_list<int16_t> values)
{
    Bytes b;
    for (int16_t v : values)
        put16(b, uint16_t(v));
    return b;
}

class WavFiles : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }
    std::string write(const Bytes& bytes, const char* name = "in.wav") const
    {
        const std::string p = path(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. A second call with the same name replaces the
        // contents.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    static Bytes readAll(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        // The empty braces make a default iterator, which marks the end of the stream. A file that
        // cannot be opened yields no bytes, so size checks fail.
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    // The message of the runtime error `fn` raises, or "" when it raises none.
    template <typename Fn>
    static std::string errorOf(Fn fn)
    {
        try {
            fn();
        } catch (const std::runtime_error& e) {
            // Other exception types are not caught here and fail the test by escaping.
            return e.what();
        }
        return {};
    }
    // GoogleTest makes a new fixture for each test, so files are not shared between tests, and the
    // folder is removed with the fixture.
    QTemporaryDir dir_;
};

} // namespace

TEST_F(WavFiles, HeaderParsing)
{
    // The cases that open share these values: two channels at 22050 Hz and four 16-bit samples,
    // hence the data length of 8 checked below.
    const Bytes fmt16 = block("fmt ", fmtBody(1, 2, 22050, 16));
    const Bytes data = block("data", samples16({100, -200, 300, -400}));
    struct Case {
        const char* name;
        Bytes file;
        std::string error;  // "" = opens; NAME is replaced by the path
    };
    const std::string corrupt = "File \"NAME\" is corrupt or not a WAV file";
    const std::string encoding = "File \"NAME\" uses unsupported encoding.";
    // The bad labels sit just outside the accepted range: '{' follows 'z', and 0x1F precedes the
    // space. The two-byte format block is reported as an encoding error, not as corrupt, because
    // its tag reads as 0.
    const Case cases[] = {
        {"plain 16-byte format", riff({fmt16, data}), ""},
        {"18-byte format, extra skipped", riff({block("fmt ", fmtBody(1, 2, 22050, 16, 2)), data}), ""},
        {"40-byte format, extra skipped", riff({block("fmt ", fmtBody(1, 2, 22050, 16, 24)), data}), ""},
        {"LIST block skipped", riff({fmt16, block("LIST", Bytes(13, 'x')), data}), ""},
        {"label with a zero byte skipped", riff({fmt16, block(std::string("ab\0\0", 4).c_str(), Bytes(3, 1)), data}), ""},
        {"float tag", riff({block("fmt ", fmtBody(3, 2, 22050, 32)), data}), encoding},
        {"extensible tag", riff({block("fmt ", fmtBody(0xFFFE, 2, 22050, 16, 24)), data}), encoding},
        {"short format leaves tag 0", riff({block("fmt ", Bytes{0, 0}), data}), encoding},
        {"data before format", riff({data, fmt16}), corrupt},
        {"no data block", riff({fmt16}), corrupt},
        {"no format block", riff({data}), corrupt},
        {"not RIFF", riff({fmt16, data}, "WAVE", "RIFX"), corrupt},
        {"not WAVE", riff({fmt16, data}, "AVI "), corrupt},
        {"label byte above z", riff({fmt16, block("LIS{", Bytes(2, 0)), data}), corrupt},
        {"label byte below space", riff({fmt16, block("LI\x1fT", Bytes(2, 0)), data}), corrupt},
        {"block runs past the end", riff({fmt16, block("LIST", Bytes(4, 0), 1000)}), corrupt},
        {"format runs past the end", riff({block("fmt ", fmtBody(1, 2, 22050, 16), 4000)}), corrupt},
        {"empty file", Bytes{}, corrupt},
        {"RIFF head only", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, corrupt},
    };
    for (const Case& c : cases) {
        const std::string p = write(c.file);
        std::string expected = c.error;
        if (auto at = expected.find("NAME"); at != std::string::npos)
            expected.replace(at, 4, p);
        // The checks sit inside the lambda, so a constructor that throws skips them and only the
        // message is compared.
        const std::string error = errorOf([&] {
            WavInFile in(p);
            EXPECT_EQ(in.sampleRate(), 22050u) << c.name;
            EXPECT_EQ(in.channels(), 2) << c.name;
            EXPECT_EQ(in.bitsPerSample(), 16) << c.name;
            EXPECT_EQ(in.dataLength(), 8u) << c.name;
            short v[8] = {};
            // The count is in single values, not frames: 8 are asked for, and the two stereo
            // frames hold 4.
            EXPECT_EQ(in.read(v, 8), 4) << c.name;
            EXPECT_EQ(v[0], 100) << c.name;
            EXPECT_EQ(v[3], -400) << c.name;
            EXPECT_TRUE(in.atEnd()) << c.name;
        });
        EXPECT_EQ(error, expected) << c.name;
    }
    const std::string missing = path("missing.wav");
    EXPECT_EQ(errorOf([&] { WavInFile in(missing); }), "Error : Unable to open file \"" + missing + "\" for reading.");
}

TEST_F(WavFiles, ReadingStopsAtTheDataOrFileEnd)
{
    const Bytes fmt16 = block("fmt ", fmtBody(1, 1, 8000, 16));
    struct Case {
        const char* name;
        Bytes data;
        uint32_t declared;
        std::vector<short> expected;
    };
    const Case cases[] = {
        {"declared length beyond the file", samples16({1, 2, 3}), 1000, {1, 2, 3}},
        {"odd length: no half value", Bytes{1, 0, 2, 0, 3}, 5, {1, 2}},
        {"trailing bytes after data ignored", samples16({7, 8, 9}), 4, {7, 8}},
        {"empty data", Bytes{}, 0, {}},
    };
    for (const Case& c : cases) {
        WavInFile in(write(riff({fmt16, block("data", c.data, c.declared)})));
        std::vector<short> got;
        short buf[2];
        // Only atEnd() ends this loop, so it must turn true even when a stray byte is left over.
        // With 5 bytes, the first read gives 1 and 2, and the fifth byte yields nothing.
        while (!in.atEnd()) {
            const int n = in.read(buf, 2);
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // Reading past the end returns 0 and raises no error.
        EXPECT_EQ(in.read(buf, 2), 0) << c.name;
    }
}

TEST_F(WavFiles, TypedReadsConvert)
{
    // 8-bit samples are unsigned with silence at 128. As shorts they become (byte - 128) * 256, so
    // 255 gives 32512 and 129 gives 256; floats are that value divided by 32768.
    const Bytes eight = riff({block("fmt ", fmtBody(1, 1, 8000, 8)), block("data", Bytes{128, 0, 255, 129})});
    {
        WavInFile in(write(eight));
        short v[4];
        ASSERT_EQ(in.read(v, 4), 4);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], -32768);
        EXPECT_EQ(v[2], 32512);
        EXPECT_EQ(v[3], 256);
    }
    {
        WavInFile in(write(eight));
        float f[4];
        ASSERT_EQ(in.read(f, 4), 4);
        EXPECT_EQ(f[0], 0.0f);
        EXPECT_EQ(f[1], -1.0f);
        EXPECT_FLOAT_EQ(f[2], 32512.0f / 32768.0f);
    }
    {
        WavInFile in(write(eight));
        char c[8];
        EXPECT_EQ(in.read(c, 8), 4);
        // Plain char may be signed, where the raw byte 128 would compare as -128.
        EXPECT_EQ(static_cast<unsigned char>(c[0]), 128);
    }
    {
        // Three values make one and a half stereo frames; the reader still delivers all three.
        WavInFile in(write(riff({block("fmt ", fmtBody(1, 2, 8000, 16)), block("data", samples16({16384, -32768, 32767}))})));
        float f[3];
        ASSERT_EQ(in.read(f, 3), 3);
        EXPECT_EQ(f[0], 0.5f);
        EXPECT_EQ(f[1], -1.0f);
        EXPECT_EQ(f[2], 32767.0f / 32768.0f);
        char c[2];
        // The sample width is checked even with all the data used up: this raises an error instead
        // of returning 0.
        EXPECT_EQ(errorOf([&] { in.read(c, 2); }), "Error: WavInFile::read(char*, int) works only with 8bit samples.");
    }
}

TEST_F(WavFiles, FloatAndEightBitWrites)
{
    struct Case { float in; int16_t out; };
    // Floats are scaled by 32768 and clamped, so 1.0 lands on 32767. The small negatives rule out
    // rounding down: -0.0001 scales to about -3.28 and must give -3, not -4.
    const Case cases[] = {
        {1.0f, 32767}, {-1.0f, -32768}, {-0.00001f, 0}, {0.00001f, 0}, {0.5f, 16384}, {-0.5f, -16384},
        {2.0f, 32767}, {-7.0f, -32768}, {0.99999f, 32767}, {0.0001f, 3}, {-0.0001f, -3},
    };
    const std::string p = path("floats.wav");
    {
        WavOutFile out(p, 44100, 16, 1);
        for (const Case& c : cases)
            out.write(&c.in, 1);
    }
    WavInFile in(p);
    for (const Case& c : cases) {
        // No case expects 1234, so a read that leaves the variable untouched is noticed.
        short v = 1234;
        ASSERT_EQ(in.read(&v, 1), 1);
        EXPECT_EQ(v, c.out) << "float " << c.in;
    }

    const std::string p8 = path("eight.wav");
    {
        WavOutFile out(p8, 8000, 8, 1);
        // Here the conversion does round down: -1 becomes 127, not 128, and 32767 becomes 255.
        const short values[] = {0, -32768, 32767, 256, -1};
        out.write(values, 5);
        const float zero = 0.0f;
        out.write(&zero, 1);
    }
    const Bytes file = readAll(p8);
    // Must stop the test on failure, since the next line steps 44 header bytes into the file.
    ASSERT_EQ(file.size(), 44u + 6u);
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), (Bytes{128, 0, 255, 129, 127, 128}));
}

TEST_F(WavFiles, EmptyWriterLeavesAValidHeader)
{
    const std::string p = path("empty.wav");
    {
        WavOutFile out(p, 44100, 16, 2);
        // A count of zero or less must write nothing and leave the pointer alone.
        out.write(static_cast<const short*>(nullptr), 0);
        out.write(static_cast<const float*>(nullptr), -3);
        EXPECT_EQ(out.bytesWritten(), 0u);
    }
    // The size field is 36, the 44 header bytes less the first 8. The rate 44100 is 0xAC44, and
    // 44100 * 4 = 176400 bytes a second is 0x0002B110.
    const Bytes expected = {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0,
        'd', 'a', 't', 'a', 0, 0, 0, 0,
    };
    EXPECT_EQ(readAll(p), expected);
    WavInFile in(p);
    EXPECT_EQ(in.dataLength(), 0u);
    EXPECT_TRUE(in.atEnd());
}

TEST_F(WavFiles, WrittenFileReadsBack)
{
    const std::string p = path("round.wav");
    // Multiples of 1/128 scale to multiples of 256, so they survive 16 bits unchanged and can be
    // compared exactly. They run from -100/128 to 99/128, clear of the clamp.
    std::vector<float> samples;
    for (int i = 0; i < 40000; ++i)
        samples.push_back(float((i % 200) - 100) / 128.0f);
    {
        WavOutFile out(p, 22050, 16, 2);
        out.write(samples.data(), int(samples.size()));
    }
    const Bytes file = readAll(p);
    ASSERT_EQ(file.size(), 44u + 80000u);
    // 40000 values take 80000 bytes; the size at offset 4 adds 36 header bytes, while the one at
    // offset 40 counts samples alone.
    EXPECT_EQ(WavHeader::readU32(file.data() + 4), 80036u);
    EXPECT_EQ(WavHeader::readU32(file.data() + 40), 80000u);
    WavInFile in(p);
    EXPECT_EQ(in.sampleRate(), 22050u);
    EXPECT_EQ(in.channels(), 2);
    EXPECT_EQ(in.header().nBlockAlign, 4);
    EXPECT_EQ(in.header().nAvgBytesPerSec, 88200u);
    std::vector<float> back(samples.size() + 10);
    size_t total = 0;
    // Takes three reads, of 16384, 16384 and 7232 values, so the last one comes back short.
    while (!in.atEnd())
        total += size_t(in.read(back.data() + total, 16384));
    ASSERT_EQ(total, samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(back[i], samples[i]) << i;
}

TEST_F(WavFiles, WriterErrors)
{
    const std::string bad = path("no/such/folder/out.wav");
    EXPECT_EQ(errorOf([&] { WavOutFile out(bad, 8000, 16, 1); }), "Error : Unable to open file \"" + bad + "\" for writing.");
    EXPECT_EQ(errorOf([&] {
        WavOutFile out(path("sixteen.wav"), 8000, 16, 1);
        const char c[2] = {};
        out.write(c, 2);
    }), "Error: WavOutFile::write(const char*, int) accepts only 8bit samples.");
    // A full device refuses the samples.
    EXPECT_EQ(errorOf([&] {
        // This Linux device opens normally but fails writes for lack of space. The 200000 bytes
        // are meant to outgrow stream buffering, so the error surfaces inside the lambda.
        WavOutFile out("/dev/full", 8000, 16, 1);
        const std::vector<short> values(100000);
        out.write(values.data(), int(values.size()));
    }), "Error while writing to a wav file.");
}
