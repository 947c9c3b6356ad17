#pragma once
// An MP3 file taken apart from outside, independently of the writer's own
// code: every frame header, the info frame's fields and checksums, and where
// each frame's main data lies.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mp3check {

struct FrameHeader {
    int version; // 1, 2 or 25 (MPEG-2.5)
    int bitrate; // kbit/s
    int sampleRate;
    int channelMode; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int length; // bytes
    qsizetype offset = 0; // in the file
};

inline bool parseHeader(const uint8_t* p, FrameHeader& h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static const int mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.bitrate = h.version == 1 ? mpeg1[bitrateIndex] : mpeg2[bitrateIndex];
    h.sampleRate = rates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.channelMode = p[3] >> 6;
    const int padding = (p[2] >> 1) & 1;
    h.length = (h.version == 1 ? 144 : 72) * h.bitrate * 1000 / h.sampleRate + padding;
    return true;
}

// Every frame from the first byte to the last; fails on anything else in the file.
inline std::vector<FrameHeader> parseFrames(const QByteArray& file)
{
    std::vector<FrameHeader> frames;
    const auto* data = reinterpret_cast<const uint8_t*>(file.constData());
    qsizetype at = 0;
    while (at + 4 <= file.size()) {
        FrameHeader h;
        if (!parseHeader(data + at, h)) {
            ADD_FAILURE() << "no frame header at byte " << at << " of " << file.size();
            return frames;
        }
        h.offset = at;
        frames.push_back(h);
        at += h.length;
    }
    EXPECT_EQ(at, file.size()) << "the last frame is cut short";
    return frames;
}

inline int samplesPerFrame(const FrameHeader& h) { return h.version == 1 ? 1152 : 576; }

inline int sideInfoOffset(const FrameHeader& h)
{
    const bool mono = h.channelMode == 3;
    return 4 + (h.version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

// Where a frame's main data lies, read from its side information: how many
// bytes before its payload it begins (the bit reservoir) and its bits (the
// granules' part2_3_length).
struct MainData {
    int begin = 0;
    int bits = 0;
    int payload = 0; // bytes after the header, its CRC and the side information
};

inline MainData mainData(const QByteArray& file, const FrameHeader& h)
{
    const auto* frame = reinterpret_cast<const uint8_t*>(file.constData()) + h.offset;
    const bool crc = (frame[1] & 1) == 0;
    const uint8_t* side = frame + 4 + (crc ? 2 : 0);
    size_t bit = 0;
    auto read = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = (v << 1) | ((side[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    const int channels = h.channelMode == 3 ? 1 : 2;
    MainData m;
    if (h.version == 1) {
        m.begin = read(9);
        read(channels == 1 ? 5 : 3);
        read(4 * channels);
        for (int i = 0; i < 2 * channels; ++i) {
            m.bits += read(12);
            read(47);
        }
    } else {
        m.begin = read(8);
        read(channels == 1 ? 1 : 2);
        for (int i = 0; i < channels; ++i) {
            m.bits += read(12);
            read(51);
        }
    }
    m.payload = h.length - sideInfoOffset(h) - (crc ? 2 : 0);
    return m;
}

// Whether the main data of frames[first...] lies as decoders read it: each
// frame's within the payloads of the frames before it and its own, after the
// frame before's, none reaching back before frames[first]. Empty when it
// does; else what is wrong.
inline std::string mainDataProblem(const QByteArray& file, const std::vector<FrameHeader>& frames, size_t first = 0)
{
    long long at = 0; // payload start of the frame, counting from frames[first]
    long long end = 0; // where the frame before's main data ends
    for (size_t i = first; i < frames.size(); ++i) {
        const MainData m = mainData(file, frames[i]);
        const long long start = at - m.begin;
        const long long stop = start + (m.bits + 7) / 8;
        const std::string where = "frame " + std::to_string(i) + ": ";
        if (start < end)
            return where + "begins " + std::to_string(end - start) + " bytes inside the data before it";
        if (stop > at + m.payload)
            return where + "ends " + std::to_string(stop - at - m.payload) + " bytes past its payload";
        at += m.payload;
        end = stop;
    }
    return {};
}

// Frames from frames[first] on that borrow bytes from the frames before.
inline size_t borrowingFrames(const QByteArray& file, const std::vector<FrameHeader>& frames, size_t first = 0)
{
    size_t n = 0;
    for (size_t i = first; i < frames.size(); ++i)
        n += mainData(file, frames[i]).begin > 0 ? 1 : 0;
    return n;
}

// What each frame from frames[first] on decodes from: its side information
// with the main-data pointer cleared, then exactly its main data's bits
// (the last byte's unused bits cleared). Empty for a frame whose main data
// begins before frames[first].
inline std::vector<QByteArray> frameContents(const QByteArray& file, const std::vector<FrameHeader>& frames,
                                             size_t first = 0)
{
    QByteArray area;
    std::vector<long long> at;
    for (size_t i = first; i < frames.size(); ++i) {
        const MainData m = mainData(file, frames[i]);
        at.push_back(area.size());
        area.append(file.mid(frames[i].offset + frames[i].length - m.payload, m.payload));
    }
    std::vector<QByteArray> contents;
    for (size_t i = first; i < frames.size(); ++i) {
        const FrameHeader& h = frames[i];
        const MainData m = mainData(file, h);
        const long long start = at[i - first] - m.begin;
        if (start < 0) {
            contents.emplace_back();
            continue;
        }
        const int sideBytes = sideInfoOffset(h) - 4;
        QByteArray c = file.mid(h.offset + h.length - m.payload - sideBytes, sideBytes);
        c[0] = 0;
        if (h.version == 1)
            c[1] = static_cast<char>(c[1] & 0x7F);
        QByteArray data = area.mid(static_cast<qsizetype>(start), (m.bits + 7) / 8);
        if (m.bits % 8 != 0)
            data[data.size() - 1] = static_cast<char>(data[data.size() - 1] & (0xFF << (8 - m.bits % 8)));
        contents.push_back(c + data);
    }
    return contents;
}

// CRC-16 with polynomial 0x8005, bit-reversed, starting at 0, one bit at a time.
inline uint16_t crc16(const uint8_t* data, size_t n, uint16_t crc = 0)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline uint32_t bigEndian(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The "Info"/"Xing" tag of the first frame and its LAME extension.
struct InfoTag {
    bool present = false;
    uint32_t flags = 0, frames = 0, bytes = 0;
    std::vector<int> toc;
    QByteArray encoder;
    int delay = 0, padding = 0;
    uint32_t musicLength = 0;
    uint16_t musicCrc = 0, tagCrc = 0;
    uint16_t computedMusicCrc = 0, computedTagCrc = 0;
};

inline InfoTag readInfoTag(const QByteArray& file, const std::vector<FrameHeader>& frames)
{
    InfoTag t;
    if (frames.empty())
        return t;
    const auto* base = reinterpret_cast<const uint8_t*>(file.constData());
    const uint8_t* p = base + sideInfoOffset(frames[0]);
    if (std::string(reinterpret_cast<const char*>(p), 4) != "Info" && std::string(reinterpret_cast<const char*>(p), 4) != "Xing")
        return t;
    t.present = true;
    t.flags = bigEndian(p + 4, 4);
    t.frames = bigEndian(p + 8, 4);
    t.bytes = bigEndian(p + 12, 4);
    for (int i = 0; i < 100; ++i)
        t.toc.push_back(p[16 + i]);
    const uint8_t* e = p + 120;
    t.encoder = QByteArray(reinterpret_cast<const char*>(e), 9);
    const uint32_t delays = bigEndian(e + 21, 3);
    t.delay = static_cast<int>(delays >> 12);
    t.padding = static_cast<int>(delays & 0xFFF);
    t.musicLength = bigEndian(e + 28, 4);
    t.musicCrc = static_cast<uint16_t>(bigEndian(e + 32, 2));
    t.tagCrc = static_cast<uint16_t>(bigEndian(e + 34, 2));
    t.computedTagCrc = crc16(base, static_cast<size_t>(e + 34 - base));
    t.computedMusicCrc = crc16(base + frames[0].length, static_cast<size_t>(file.size() - frames[0].length));
    return t;
}

// A decoder's output (interleaved 16-bit samples) and whatever it said.
struct Decoded {
    std::vector<int16_t> samples;
    QByteArray messages;
};

// The file decoded by "ffmpeg" or "mpg123". Neither notices main data in the
// wrong place (they decode whatever bits they find): mainDataProblem() and
// frameContents() do.
inline Decoded decodeWith(const QString& tool, const QString& path)
{
    QProcess p;
    if (tool == "mpg123")
        p.start(tool, {"-q", "-s", path}); // raw samples in the machine's order
    else
        p.start(tool, {"-v", "warning", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    Decoded out;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed on " << path.toStdString();
        return out;
    }
    const QByteArray pcm = p.readAllStandardOutput();
    out.samples.resize(static_cast<size_t>(pcm.size()) / 2);
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<int16_t>(static_cast<uint8_t>(pcm[static_cast<qsizetype>(2 * i)])
                                              | (static_cast<uint8_t>(pcm[static_cast<qsizetype>(2 * i + 1)]) << 8));
    out.messages = p.readAllStandardError();
    return out;
}

} // namespace mp3check
