// Two encoder streams' frames joined with the bit reservoir: real LAME
// streams of every kind of frame ZEL writes, joined, taken apart and decoded;
// crafted runs for what real streams seldom give (a shift, no join at all,
// CRC-protected frames, a later run too short to lend its bytes).
#include "sound/files/mp3/Mp3FrameSplice.h"
#include "sound/files/mp3/Mp3Writer.h"
#include "JoinMeasures.h"
#include "Mp3FileCheck.h"
#include "sound/files/mp3/Mp3Encoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

QByteArray bytesOf(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The CRC that protects a frame's header and side information, computed
// here from the standard's description: bytes 2 and 3 of the header, then
// the side information; polynomial 0x8005, starting at 0xFFFF, top bit first.
uint16_t headerCrc(const QByteArray& file, const mp3check::FrameHeader& h)
{
    const auto* p = reinterpret_cast<const uint8_t*>(file.constData()) + h.offset;
    uint16_t crc = 0xFFFF;
    auto add = [&](uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (crc & 0x8000) != 0;
            const bool in = ((byte >> bit) & 1) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (top != in)
                crc ^= 0x8005;
        }
    };
    add(p[2]);
    add(p[3]);
    for (int i = 0; i < mp3check::sideInfoOffset(h) - 4; ++i)
        add(p[6 + i]);
    return crc;
}

uint16_t storedCrc(const QByteArray& file, const mp3check::FrameHeader& h)
{
    const auto* p = reinterpret_cast<const uint8_t*>(file.constData()) + h.offset;
    return static_cast<uint16_t>((p[4] << 8) | p[5]);
}

bool crcProtected(const QByteArray& file, const mp3check::FrameHeader& h)
{
    return (static_cast<uint8_t>(file[h.offset + 1]) & 1) == 0;
}

// The frames of a run check out: whole, laid out as decoders read them, and
// with a right CRC where they have one.
void expectSound(const QByteArray& run, const std::vector<mp3check::FrameHeader>& frames)
{
    const std::string problem = mp3check::mainDataProblem(run, frames);
    EXPECT_TRUE(problem.empty()) << problem;
    for (size_t i = 0; i < frames.size(); ++i)
        if (crcProtected(run, frames[i])) {
            ASSERT_EQ(storedCrc(run, frames[i]), headerCrc(run, frames[i])) << "frame " << i;
        }
}

// One LAME stream with the reservoir and without an info frame, of the
// sound from grid frame `from` on.
std::vector<uint8_t> lameStream(const std::vector<int16_t>& sound, uint32_t rate, int channels, uint64_t from,
                                bool crc)
{
    BE_CONFIG config;
    config.dwSampleRate = rate;
    config.byMode = channels == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_STEREO;
    config.wBitrate = 128;
    config.bNoInfoTag = 1;
    config.bCRC = crc ? 1 : 0;
    const Mp3EncoderApi& lame = lameMp3Encoder();
    uint32_t perCall = 0, outputSize = 0;
    HBE_STREAM stream = nullptr;
    std::vector<uint8_t> out;
    if (lame.beInitStream(config, &perCall, &outputSize, &stream) != BE_ERR_SUCCESSFUL) {
        ADD_FAILURE() << "LAME does not start";
        return out;
    }
    BE_FRAME_GRID grid;
    EXPECT_EQ(lame.beFrameGrid(stream, &grid), BE_ERR_SUCCESSFUL);
    EXPECT_GT(grid.inputFrames, 0u);
    std::vector<uint8_t> buffer(outputSize);
    uint32_t bytes = 0;
    for (size_t at = from * grid.inputFrames * static_cast<size_t>(channels); at < sound.size(); at += perCall) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(perCall, sound.size() - at));
        EXPECT_EQ(lame.beEncodeChunk(stream, n, sound.data() + at, buffer.data(), &bytes), BE_ERR_SUCCESSFUL);
        out.insert(out.end(), buffer.begin(), buffer.begin() + bytes);
    }
    EXPECT_EQ(lame.beDeinitStream(stream, buffer.data(), &bytes), BE_ERR_SUCCESSFUL);
    out.insert(out.end(), buffer.begin(), buffer.begin() + bytes);
    lame.beCloseStream(stream);
    return out;
}

// A run of frames without an info frame, decoded by ffmpeg (and by mpg123,
// which must be content too).
std::vector<int16_t> decodeRun(const QByteArray& run, const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(run);
    f.close();
    mp3check::Decoded ffmpeg = mp3check::decodeWith("ffmpeg", path);
    // Without an info frame ffmpeg guesses the length, and says so.
    QList<QByteArray> said = ffmpeg.messages.split('\n');
    said.removeIf([](const QByteArray& line) { return line.isEmpty() || line.contains("Estimating duration from bitrate"); });
    EXPECT_TRUE(said.isEmpty()) << ffmpeg.messages.toStdString();
    const mp3check::Decoded mpg123 = mp3check::decodeWith("mpg123", path);
    EXPECT_TRUE(mpg123.messages.isEmpty()) << mpg123.messages.toStdString();
    return ffmpeg.samples;
}

} // namespace

TEST(Mp3FrameSplice, LameStreamsJoinSoThatEveryFrameDecodesAsInItsOwnStream)
{
    // A stream of the whole sound and one started `laterStart` frames in,
    // joined at several places: every frame of the result must be its own
    // stream's frame to the bit, wherever its main data now lies.
    struct Case {
        const char* name;
        uint32_t rate;
        int channels;
        bool crc;
    };
    const Case cases[] = {
        {"44.1 kHz stereo", 44100, 2, false},
        {"44.1 kHz mono", 44100, 1, false},
        {"48 kHz stereo: the shortest frames", 48000, 2, false},
        {"32 kHz stereo: the longest MPEG-1 frames", 32000, 2, false},
        {"24 kHz stereo: MPEG-2", 24000, 2, false},
        {"22.05 kHz mono: MPEG-2", 22050, 1, false},
        {"16 kHz stereo: MPEG-2", 16000, 2, false},
        {"8 kHz mono, saved at 16 kHz", 8000, 1, false},
        {"44.1 kHz stereo with CRC-protected frames", 44100, 2, true},
    };
    constexpr uint64_t kLaterStart = 40;
    constexpr uint64_t kWarmUp = Mp3Writer::kWarmUpFrames;
    QTemporaryDir dir;
    int kinds[4] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> sound = joins::music(c.rate, c.channels, 8.0);
        const QByteArray earlier = bytesOf(lameStream(sound, c.rate, c.channels, 0, c.crc));
        const QByteArray later = bytesOf(lameStream(sound, c.rate, c.channels, kLaterStart, c.crc));
        const auto framesA = mp3check::parseFrames(earlier);
        const auto framesB = mp3check::parseFrames(later);
        ASSERT_GT(framesA.size(), kLaterStart + kWarmUp + 60);
        ASSERT_EQ(framesB.size() + kLaterStart, framesA.size());
        expectSound(earlier, framesA);
        ASSERT_GT(mp3check::borrowingFrames(later, framesB), framesB.size() / 2) << "the reservoir is in use";
        const std::vector<QByteArray> contentsA = mp3check::frameContents(earlier, framesA);
        const std::vector<QByteArray> contentsB = mp3check::frameContents(later, framesB);
        const std::vector<int16_t> decodedA = decodeRun(earlier, dir.filePath("a.mp3"));
        const std::vector<int16_t> decodedB = decodeRun(later, dir.filePath("b.mp3"));

        for (uint64_t from = kLaterStart + kWarmUp; from + 20 < framesA.size(); from += 11) {
            SCOPED_TRACE("joins from frame " + std::to_string(from));
            // As the writer has them: the earlier stream's frames from a little
            // before the join, the later one's from its last warm-up frames.
            const uint64_t heldFrom = from - Mp3Writer::kReservoirFrames;
            const std::vector<uint8_t> held(earlier.begin() + framesA[heldFrom].offset,
                                            earlier.begin() + framesA[from + Mp3Writer::kJoinFrames].offset);
            const uint64_t laterFrom = from - Mp3Writer::kReservoirFrames - kLaterStart;
            const std::vector<uint8_t> lent(later.begin() + framesB[laterFrom].offset, later.end());
            const Mp3FrameSplice::Result r = Mp3FrameSplice::join(held, heldFrom, lent, from - Mp3Writer::kReservoirFrames,
                                                                  from, from + Mp3Writer::kJoinFrames - 1);
            ASSERT_NE(r.join, Mp3FrameSplice::Join::None);
            ++kinds[static_cast<int>(r.join)];
            ASSERT_GE(r.frame, from);
            ASSERT_LT(r.frame, from + Mp3Writer::kJoinFrames);

            // The whole file: the earlier stream's frames before the held
            // ones, then the joined run.
            const QByteArray joined = earlier.left(framesA[heldFrom].offset) + bytesOf(r.frames);
            const auto frames = mp3check::parseFrames(joined);
            ASSERT_EQ(frames.size(), framesA.size());
            expectSound(joined, frames);
            const std::vector<QByteArray> contents = mp3check::frameContents(joined, frames);
            for (size_t i = 0; i < frames.size(); ++i) {
                const QByteArray& own = i < r.frame ? contentsA[i] : contentsB[i - kLaterStart];
                ASSERT_FALSE(own.isEmpty()) << "frame " << i;
                ASSERT_EQ(contents[i], own) << "frame " << i << ", joined at " << r.frame;
            }

            // Decoded, the joined file is the earlier stream's sound before
            // the join and, once the decoder's memory of the frames before
            // has passed, the later stream's.
            if (from == kLaterStart + kWarmUp) {
                const std::vector<int16_t> decoded = decodeRun(joined, dir.filePath("joined.mp3"));
                const auto perFrame = static_cast<size_t>(mp3check::samplesPerFrame(frames[0]) * c.channels);
                ASSERT_EQ(decoded.size(), decodedA.size());
                const size_t before = (r.frame - 1) * perFrame, after = (r.frame + 3) * perFrame;
                EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(before),
                                       decodedA.begin()));
                EXPECT_TRUE(std::equal(decoded.begin() + static_cast<std::ptrdiff_t>(after), decoded.end(),
                                       decodedB.begin() + static_cast<std::ptrdiff_t>(after - kLaterStart * perFrame)));
            }
        }
    }
    // Real streams give every kind of join (each checked above).
    EXPECT_GT(kinds[static_cast<int>(Mp3FrameSplice::Join::Identical)], 0);
    EXPECT_GT(kinds[static_cast<int>(Mp3FrameSplice::Join::Fits)], 0);
    EXPECT_GT(kinds[static_cast<int>(Mp3FrameSplice::Join::Shifted)], 0);
}

namespace {

// Where one crafted frame's main data lies: `begin` bytes before its payload,
// `bytes` long (its last byte partly used).
struct Planned {
    int begin;
    int bytes;
};

void putBits(uint8_t* p, size_t& at, uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i, ++at)
        if ((value >> i) & 1)
            p[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
}

// Frames of the format of `header` whose main data lies as planned, every
// byte of it telling its frame apart; the rest of the payloads is zeros.
// Granules of zero values (count1 table B), should a decoder read them.
QByteArray craft(const uint8_t* header, const std::vector<Planned>& plan, int tag)
{
    mp3check::FrameHeader h{};
    EXPECT_TRUE(mp3check::parseHeader(header, h));
    const bool crc = (header[1] & 1) == 0;
    const int side = mp3check::sideInfoOffset(h) - 4;
    const int headerBytes = crc ? 6 : 4;
    const int payload = h.length - headerBytes - side;
    const int channels = h.channelMode == 3 ? 1 : 2;
    const int granules = h.version == 1 ? 2 : 1;

    QByteArray area(static_cast<qsizetype>(plan.size()) * payload, '\0');
    QByteArray run;
    for (size_t i = 0; i < plan.size(); ++i) {
        const long long start = static_cast<long long>(i) * payload - plan[i].begin;
        for (int k = 0; k < plan[i].bytes; ++k)
            if (start + k >= 0)
                area[static_cast<qsizetype>(start + k)] = static_cast<char>(tag + 37 * static_cast<int>(i) + k);

        std::vector<uint8_t> frame(static_cast<size_t>(h.length), 0);
        std::copy(header, header + 4, frame.begin());
        uint8_t* s = frame.data() + headerBytes;
        size_t at = 0;
        const int bits = plan[i].bytes > 0 ? 8 * plan[i].bytes - 3 : 0;
        const int parts = granules * channels;
        if (h.version == 1) {
            putBits(s, at, static_cast<uint32_t>(plan[i].begin), 9);
            at += channels == 1 ? 5 : 3;
            at += 4 * static_cast<size_t>(channels);
        } else {
            putBits(s, at, static_cast<uint32_t>(plan[i].begin), 8);
            at += channels == 1 ? 1 : 2;
        }
        for (int part = 0; part < parts; ++part) {
            putBits(s, at, static_cast<uint32_t>(bits / parts + (part < bits % parts ? 1 : 0)), 12);
            at += h.version == 1 ? 46 : 50;
            putBits(s, at, 1, 1); // count1 table B
        }
        run.append(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    }
    // Payloads, then the CRC over the finished side information.
    const auto frames = mp3check::parseFrames(run);
    for (size_t i = 0; i < frames.size(); ++i) {
        run.replace(frames[i].offset + headerBytes + side, payload, area.mid(static_cast<qsizetype>(i) * payload, payload));
        if (crc) {
            const uint16_t value = headerCrc(run, frames[i]);
            run[frames[i].offset + 4] = static_cast<char>(value >> 8);
            run[frames[i].offset + 5] = static_cast<char>(value & 0xFF);
        }
    }
    return run;
}

std::vector<uint8_t> vectorOf(const QByteArray& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

constexpr uint8_t kStereo44[4] = {0xFF, 0xFB, 0x90, 0x00}; // MPEG-1, 128 kbit/s: 381 bytes of payload
constexpr uint8_t kStereo44Crc[4] = {0xFF, 0xFA, 0x90, 0x00}; // the same with a CRC: 379
constexpr uint8_t kMono22[4] = {0xFF, 0xF3, 0xC0, 0xC0}; // MPEG-2, 128 kbit/s: 404, pointers of 8 bits
constexpr uint8_t kMono44[4] = {0xFF, 0xFB, 0x90, 0xC0}; // MPEG-1 mono: 396

} // namespace

TEST(Mp3FrameSplice, CraftedRunsJoinWhereTheReservoirAllows)
{
    // A payload-sized frame fills its own payload; `room` is what an earlier
    // frame leaves after its main data. Frames k of the earlier run stand at
    // grid frame k; the later run starts at `laterFirst`.
    using Plan = std::vector<Planned>;
    auto repeat = [](int n, Planned p) { return Plan(static_cast<size_t>(n), p); };
    auto join = [](Plan a, const Plan& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        const uint8_t* header;
        int payload;
        Plan earlier;
        int laterFirst;
        Plan later;
        bool laterIsEarlier; // the later run is the earlier one's frames from laterFirst on
        uint64_t from, to;
        Mp3FrameSplice::Join expected;
        uint64_t frame;
        int moved; // frames of the later run whose main data moved
    };
    const int P = 381;
    const Case cases[] = {
        {"room for the borrowed bytes at the first frame", kStereo44, P,
         repeat(10, {0, P - 81}), 3, join({{0, P - 81}}, repeat(9, {50, P - 81})), false, 5, 8,
         Mp3FrameSplice::Join::Fits, 5, 0},
        {"room only from a later frame on", kStereo44, P,
         repeat(10, {0, P - 81}), 3, join(join({{0, P - 121}}, repeat(3, {120, P - 81})), repeat(6, {50, P - 81})),
         false, 5, 8, Mp3FrameSplice::Join::Fits, 7, 0},
        {"converged streams: the later run is the earlier's", kStereo44, P,
         join({{0, P - 40}}, repeat(11, {40, P})), 2, {}, true, 5, 8, Mp3FrameSplice::Join::Identical, 5, 0},
        {"no room: the main data moves on until a gap takes it up", kStereo44, P,
         repeat(10, {0, P}), 3, join(join(join({{0, P - 60}}, repeat(5, {60, P})), {{60, P - 81}}), repeat(3, {0, P})),
         false, 5, 8, Mp3FrameSplice::Join::Shifted, 5, 5},
        {"no room: the main data moves on to the end of the run", kStereo44, P,
         repeat(10, {0, P}), 3, join({{0, P - 60}}, repeat(9, {60, P})), false, 5, 8,
         Mp3FrameSplice::Join::Shifted, 5, 8},
        {"no room, and the reservoir runs dry before a gap: no join", kStereo44, P,
         repeat(10, {0, P}), 3, join(join(join({{0, P - 60}}, repeat(5, {60, P})), {{60, P + 60}}), repeat(3, {0, P})),
         false, 5, 8, Mp3FrameSplice::Join::None, 0, 0},
        {"the later run starts after the bytes its first frame borrows", kStereo44, P,
         repeat(10, {0, P - 81}), 5, repeat(6, {60, P}), false, 5, 8, Mp3FrameSplice::Join::Fits, 6, 0},
        {"CRC-protected frames: a moved pointer gets a new CRC", kStereo44Crc, P - 2,
         repeat(10, {0, P - 2}), 3, join(join({{0, P - 62}}, repeat(5, {60, P - 2})), repeat(4, {60, P - 83})), false,
         5, 8, Mp3FrameSplice::Join::Shifted, 5, 5},
        {"MPEG-2 mono: eight-bit pointers", kMono22, 404,
         repeat(10, {0, 404}), 3, join({{0, 404 - 255}}, repeat(9, {255, 404})), false, 5, 8,
         Mp3FrameSplice::Join::Shifted, 5, 8},
        {"the join frame right after the earlier run's last", kStereo44, P,
         repeat(6, {0, P - 81}), 3, join({{0, P - 60}}, repeat(9, {60, P})), false, 6, 8,
         Mp3FrameSplice::Join::Fits, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray earlier = craft(c.header, c.earlier, 1);
        QByteArray later;
        if (c.laterIsEarlier) {
            const auto f = mp3check::parseFrames(earlier);
            later = earlier.mid(f[static_cast<size_t>(c.laterFirst)].offset);
        } else {
            later = craft(c.header, c.later, 101);
        }
        const auto framesA = mp3check::parseFrames(earlier);
        const auto framesB = mp3check::parseFrames(later);
        ASSERT_EQ(mp3check::mainData(earlier, framesA[0]).payload, c.payload);
        expectSound(earlier, framesA);
        ASSERT_TRUE(Mp3FrameSplice::valid(vectorOf(earlier)));
        ASSERT_TRUE(Mp3FrameSplice::valid(vectorOf(later)));

        const Mp3FrameSplice::Result r =
            Mp3FrameSplice::join(vectorOf(earlier), 0, vectorOf(later), static_cast<uint64_t>(c.laterFirst), c.from, c.to);
        ASSERT_EQ(r.join, c.expected) << Mp3FrameSplice::name(r.join);
        if (c.expected == Mp3FrameSplice::Join::None) {
            EXPECT_TRUE(r.frames.empty());
            continue;
        }
        EXPECT_EQ(r.frame, c.frame);
        const QByteArray joined = bytesOf(r.frames);
        const auto frames = mp3check::parseFrames(joined);
        ASSERT_EQ(frames.size(), c.frame + framesB.size() - (c.frame - static_cast<uint64_t>(c.laterFirst)));
        expectSound(joined, frames);
        const auto contentsA = mp3check::frameContents(earlier, framesA);
        const auto contentsB = mp3check::frameContents(later, framesB);
        const auto contents = mp3check::frameContents(joined, frames);
        int moved = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const bool fromLater = i >= c.frame;
            const size_t k = fromLater ? i - static_cast<size_t>(c.laterFirst) : i;
            const QByteArray& own = fromLater ? contentsB[k] : contentsA[k];
            ASSERT_FALSE(own.isEmpty()) << "frame " << i;
            ASSERT_EQ(contents[i], own) << "frame " << i;
            if (fromLater)
                moved += mp3check::mainData(joined, frames[i]).begin != mp3check::mainData(later, framesB[k]).begin;
        }
        EXPECT_EQ(moved, c.moved);
        if (c.expected == Mp3FrameSplice::Join::Identical) {
            EXPECT_EQ(joined, earlier.left(joined.size()));
        }
    }

    // What is not a run of whole frames of one format does not join.
    const QByteArray a = craft(kStereo44, repeat(10, {0, P - 81}), 1);
    const QByteArray b = craft(kStereo44, join({{0, P - 81}}, repeat(9, {50, P - 81})), 101);
    const QByteArray mono = craft(kMono44, repeat(10, {0, 300}), 101);
    EXPECT_EQ(Mp3FrameSplice::join(vectorOf(a), 0, vectorOf(mono), 3, 5, 8).join, Mp3FrameSplice::Join::None);
    EXPECT_EQ(Mp3FrameSplice::join(vectorOf(a.chopped(1)), 0, vectorOf(b), 3, 5, 8).join, Mp3FrameSplice::Join::None);
    EXPECT_EQ(Mp3FrameSplice::join(vectorOf(a), 0, vectorOf(b.chopped(1)), 3, 5, 8).join, Mp3FrameSplice::Join::None);
    EXPECT_EQ(Mp3FrameSplice::join(vectorOf(a), 0, vectorOf(b), 3, 20, 22).join, Mp3FrameSplice::Join::None)
        << "join frames neither run has";
    // A frame whose main data overlaps the one before's is no valid run.
    const QByteArray overlapping = craft(kStereo44, join({{0, P}}, repeat(9, {50, P - 81})), 1);
    EXPECT_FALSE(Mp3FrameSplice::valid(vectorOf(overlapping)));
    EXPECT_EQ(Mp3FrameSplice::join(vectorOf(overlapping), 0, vectorOf(b), 3, 5, 8).join, Mp3FrameSplice::Join::None);
}

TEST(Mp3FrameSplice, TheWritersReservoirFramesHoldTheLongestReachAt128kbits)
{
    // Frames the main data of a frame can reach back into, for every rate a
    // 128 kbit/s file may have; the writer holds kReservoirFrames of them.
    struct Case {
        const char* name;
        uint8_t header[4];
        uint32_t frames;
    };
    const Case cases[] = {
        {"48 kHz stereo: 348 bytes of payload", {0xFF, 0xFB, 0x94, 0x00}, 2},
        {"44.1 kHz stereo", {0xFF, 0xFB, 0x90, 0x00}, 2},
        {"44.1 kHz stereo, CRC", {0xFF, 0xFA, 0x90, 0x00}, 2},
        {"32 kHz stereo: 540 bytes", {0xFF, 0xFB, 0x98, 0x00}, 1},
        {"48 kHz mono", {0xFF, 0xFB, 0x94, 0xC0}, 2},
        {"24 kHz stereo (255 bytes back at most)", {0xFF, 0xF3, 0xC4, 0x00}, 1},
        {"16 kHz mono", {0xFF, 0xF3, 0xC8, 0xC0}, 1},
        {"8 kHz (MPEG-2.5) stereo", {0xFF, 0xE3, 0xC8, 0x00}, 1},
        {"44.1 kHz stereo at 32 kbit/s: 68 bytes", {0xFF, 0xFB, 0x10, 0x00}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mp3FrameSplice::reservoirFrames(c.header), c.frames);
        if ((c.header[2] >> 4) == (c.header[1] & 0x08 ? 9 : 12)) { // 128 kbit/s
            EXPECT_LE(c.frames, Mp3Writer::kReservoirFrames);
        }
    }
}
