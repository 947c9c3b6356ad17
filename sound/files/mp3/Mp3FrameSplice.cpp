#include "sound/files/mp3/Mp3FrameSplice.h"

#include "sound/files/mp3/Mp3InfoFrame.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The first bits of the side information, as far as the main data's place
// and length go.
class Bits {
public:
    explicit Bits(const uint8_t* p) : p_(p) {}
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_)
            v = (v << 1) | ((p_[at_ >> 3] >> (7 - (at_ & 7))) & 1u);
        return v;
    }
    void skip(int n) { at_ += static_cast<size_t>(n); }

private:
    const uint8_t* p_;
    size_t at_ = 0;
};

// One frame of a run. Positions are in the run's main-data area: the
// payloads (what follows the side information) of its frames one after another.
struct Frame {
    size_t offset = 0; // of the header in the run's bytes
    uint32_t length = 0;
    uint32_t side = 0; // offset of the side information in the frame
    uint32_t sideBytes = 0;
    uint32_t mainDataBegin = 0;
    uint32_t bits = 0; // main data: the granules' part2_3_length
    int64_t at = 0; // where the payload starts
    uint32_t payload = 0;

    int64_t start() const { return at - mainDataBegin; }
    int64_t end() const { return start() + (bits + 7) / 8; }
    int64_t next() const { return at + payload; }
};

struct Run {
    Mp3FrameHeader format;
    std::vector<Frame> frames;
    int64_t total = 0; // bytes of main-data area

    int64_t at(size_t i) const { return i < frames.size() ? frames[i].at : total; }
};

uint32_t maxBack(const Mp3FrameHeader& h) { return h.version == 1 ? 511 : 255; }

bool sameFormat(const Mp3FrameHeader& a, const Mp3FrameHeader& b)
{
    return a.version == b.version && a.sampleRate == b.sampleRate && a.mono == b.mono;
}

// Whole frames of one format; nothing about where their main data lies.
std::optional<Run> parse(const std::vector<uint8_t>& bytes)
{
    Run run;
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (bytes.size() - offset < 4)
            return std::nullopt;
        const std::optional<Mp3FrameHeader> h = Mp3FrameHeader::parse(bytes.data() + offset);
        if (!h || h->length > bytes.size() - offset)
            return std::nullopt;
        if (run.frames.empty())
            run.format = *h;
        else if (!sameFormat(*h, run.format))
            return std::nullopt;
        Frame f;
        f.offset = offset;
        f.length = h->length;
        f.side = h->crc ? 6 : 4;
        f.sideBytes = h->sideInfoBytes();
        if (f.side + f.sideBytes > f.length)
            return std::nullopt;
        f.payload = f.length - f.side - f.sideBytes;
        f.at = run.total;

        Bits b(bytes.data() + offset + f.side);
        const int channels = h->mono ? 1 : 2;
        if (h->version == 1) {
            f.mainDataBegin = b.read(9);
            b.skip(h->mono ? 5 : 3); // private bits
            b.skip(4 * channels); // scale factor selection
            for (int granule = 0; granule < 2; ++granule)
                for (int c = 0; c < channels; ++c) {
                    f.bits += b.read(12);
                    b.skip(47);
                }
        } else {
            f.mainDataBegin = b.read(8);
            b.skip(h->mono ? 1 : 2);
            for (int c = 0; c < channels; ++c) {
                f.bits += b.read(12);
                b.skip(51);
            }
        }
        run.total += f.payload;
        run.frames.push_back(f);
        offset += f.length;
    }
    return run;
}

// Main data in order, each frame's within the payloads up to its own.
bool laidOut(const Run& run)
{
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const Frame& f = run.frames[i];
        if (f.mainDataBegin > maxBack(run.format) || f.end() > f.next())
            return false;
        if (i > 0 && f.start() < run.frames[i - 1].end())
            return false;
    }
    return true;
}

// The main-data area as one string of bytes, and back.
std::vector<uint8_t> gather(const Run& run, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> area(static_cast<size_t>(run.total));
    for (const Frame& f : run.frames)
        std::memcpy(area.data() + f.at, bytes.data() + f.offset + f.side + f.sideBytes, f.payload);
    return area;
}

void scatter(const Run& run, const std::vector<uint8_t>& area, std::vector<uint8_t>& bytes)
{
    for (const Frame& f : run.frames)
        std::memcpy(bytes.data() + f.offset + f.side + f.sideBytes, area.data() + f.at, f.payload);
}

void setMainDataBegin(uint8_t* frame, const Frame& f, int version, uint32_t value)
{
    uint8_t* s = frame + f.side;
    if (version == 1) {
        s[0] = static_cast<uint8_t>(value >> 1);
        s[1] = static_cast<uint8_t>((s[1] & 0x7F) | ((value & 1) << 7));
    } else {
        s[0] = static_cast<uint8_t>(value);
    }
    if (f.side == 6) {
        const uint16_t crc = Mp3FrameSplice::protectionCrc(frame);
        frame[4] = static_cast<uint8_t>(crc >> 8);
        frame[5] = static_cast<uint8_t>(crc & 0xFF);
    }
}

// A join at one frame: where it stands in both runs.
struct Candidate {
    size_t a = 0; // the join frame's index in the earlier run (its frames before it are kept)
    size_t b = 0; // in the later run
    int64_t room = 0; // first byte of the earlier run's area free for the later stream
    int64_t header = 0; // the join frame's payload in the earlier run's area (and the joined one's)
    int64_t offset = 0; // joined area position of a later-run position: + offset
    // Shifted: the frames whose main data moves, and where each starts.
    std::vector<int64_t> moved;
};

} // namespace

const char* Mp3FrameSplice::name(Join join)
{
    switch (join) {
    case Join::Identical: return "identical";
    case Join::Fits: return "fits";
    case Join::Shifted: return "shifted";
    case Join::None: break;
    }
    return "none";
}

uint16_t Mp3FrameSplice::protectionCrc(const uint8_t* frame)
{
    const std::optional<Mp3FrameHeader> h = Mp3FrameHeader::parse(frame);
    if (!h)
        return 0;
    uint16_t crc = 0xFFFF;
    auto add = [&](uint8_t byte) {
        for (int k = 7; k >= 0; --k) {
            const bool top = ((crc >> 15) ^ (byte >> k)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (top)
                crc ^= 0x8005;
        }
    };
    add(frame[2]);
    add(frame[3]);
    for (uint32_t i = 0; i < h->sideInfoBytes(); ++i)
        add(frame[6 + i]);
    return crc;
}

uint32_t Mp3FrameSplice::reservoirFrames(const uint8_t* frame)
{
    const std::optional<Mp3FrameHeader> h = Mp3FrameHeader::parse(frame);
    if (!h)
        return 0;
    const uint32_t padding = (frame[2] >> 1) & 1;
    const uint32_t overhead = 4 + (h->crc ? 2 : 0) + h->sideInfoBytes();
    const uint32_t payload = h->length - padding > overhead ? h->length - padding - overhead : 1;
    return (maxBack(*h) + payload - 1) / payload;
}

bool Mp3FrameSplice::valid(const std::vector<uint8_t>& frames)
{
    const std::optional<Run> run = parse(frames);
    return run && laidOut(*run);
}

Mp3FrameSplice::Result Mp3FrameSplice::join(const std::vector<uint8_t>& earlier, uint64_t earlierFirst,
                                            const std::vector<uint8_t>& later, uint64_t laterFirst, uint64_t from,
                                            uint64_t to)
{
    const std::optional<Run> a = parse(earlier);
    const std::optional<Run> b = parse(later);
    if (!a || !b || a->frames.empty() || b->frames.empty() || !sameFormat(a->format, b->format) || !laidOut(*a)
        || !laidOut(*b))
        return {};
    const std::vector<uint8_t> areaA = gather(*a, earlier);
    const std::vector<uint8_t> areaB = gather(*b, later);

    auto place = [&](uint64_t j, Candidate& c) {
        if (j <= earlierFirst || j - earlierFirst > a->frames.size() || j < laterFirst
            || j - laterFirst >= b->frames.size())
            return false;
        c.a = static_cast<size_t>(j - earlierFirst);
        c.b = static_cast<size_t>(j - laterFirst);
        c.room = std::max<int64_t>(a->frames[c.a - 1].end(), 0);
        c.header = a->at(c.a);
        c.offset = c.header - b->frames[c.b].at;
        // The later run must hold what its join frame reaches back to.
        return b->frames[c.b].start() >= 0;
    };
    auto fits = [&](const Candidate& c) { return b->frames[c.b].start() + c.offset >= c.room; };
    auto identical = [&](const Candidate& c) {
        if (!fits(c) || c.a == a->frames.size())
            return false;
        const size_t fromA = a->frames[c.a].offset, fromB = b->frames[c.b].offset;
        const size_t n = earlier.size() - fromA;
        if (later.size() - fromB < n || std::memcmp(earlier.data() + fromA, later.data() + fromB, n) != 0)
            return false;
        const int64_t back = b->frames[c.b].mainDataBegin;
        return std::memcmp(areaA.data() + c.header - back, areaB.data() + b->frames[c.b].at - back,
                           static_cast<size_t>(back)) == 0;
    };
    // The later frames' main data from the room on, each as early as the
    // one before allows and never earlier than in its own stream, until one
    // is where it was.
    auto shift = [&](Candidate& c) {
        c.moved.clear();
        int64_t end = c.room;
        for (size_t i = c.b; i < b->frames.size(); ++i) {
            const Frame& f = b->frames[i];
            const int64_t start = std::max(end, f.start() + c.offset);
            if (i > c.b && start == f.start() + c.offset)
                return true;
            end = start + (f.bits + 7) / 8;
            if (end > f.next() + c.offset)
                return false;
            c.moved.push_back(start);
        }
        return true;
    };

    Result result;
    Candidate chosen;
    for (uint64_t j = from; j <= to && result.join == Join::None; ++j)
        if (place(j, chosen) && identical(chosen))
            result.join = Join::Identical;
    for (uint64_t j = from; j <= to && result.join == Join::None; ++j)
        if (place(j, chosen) && fits(chosen))
            result.join = Join::Fits;
    for (uint64_t j = from; j <= to && result.join == Join::None; ++j)
        if (place(j, chosen) && shift(chosen))
            result.join = Join::Shifted;
    if (result.join == Join::None)
        return result;
    if (result.join != Join::Shifted)
        chosen.moved.clear();

    // The earlier run's frames before the join, the later run's from it.
    const size_t cutA = chosen.a < a->frames.size() ? a->frames[chosen.a].offset : earlier.size();
    const size_t cutB = b->frames[chosen.b].offset;
    std::vector<uint8_t> out;
    out.reserve(cutA + later.size() - cutB);
    out.insert(out.end(), earlier.begin(), earlier.begin() + static_cast<std::ptrdiff_t>(cutA));
    out.insert(out.end(), later.begin() + static_cast<std::ptrdiff_t>(cutB), later.end());
    const std::optional<Run> joined = parse(out);
    if (!joined)
        return {};
    std::vector<uint8_t> area = gather(*joined, out);

    // The bytes before the join frame's header that the later stream's
    // frames use, where the room allows.
    const int64_t first = std::max(chosen.room, b->frames[chosen.b].start() + chosen.offset);
    std::memcpy(area.data() + first, areaB.data() + (first - chosen.offset),
                static_cast<size_t>(chosen.header - first));
    for (size_t k = 0; k < chosen.moved.size(); ++k) {
        const Frame& f = b->frames[chosen.b + k];
        std::memcpy(area.data() + chosen.moved[k], areaB.data() + f.start(), static_cast<size_t>((f.bits + 7) / 8));
    }
    scatter(*joined, area, out);
    for (size_t k = 0; k < chosen.moved.size(); ++k) {
        const Frame& f = joined->frames[chosen.a + k];
        setMainDataBegin(out.data() + f.offset, f, joined->format.version,
                         static_cast<uint32_t>(f.at - chosen.moved[k]));
    }

    if (!valid(out))
        return {};
    result.frame = earlierFirst + chosen.a;
    result.frames = std::move(out);
    return result;
}
