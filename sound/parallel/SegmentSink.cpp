/*
 * Takes one segment's output as float frames and puts it at its place in the result file. The
 * constructor sets the timeline position and the two windows around the joins; each write() copies
 * what overlaps those windows, converts and stores what lies in the segment's region, and moves
 * the position on. Only the block's length advances the position, so blocks must arrive in order
 * and without gaps.
 */
#include "sound/parallel/SegmentSink.h"

#include "sound/base/PcmConvert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kStreamBuffer = 1 << 20;

[[noreturn]] void writeError(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

SegmentSink::SegmentSink(const std::string& resultPath, int headerBytes, int channels, int bits, const Segment& segment,
                         int64_t margin, bool last)
    : file_(std::fopen(resultPath.c_str(), "r+b"), &std::fclose)
    , headerBytes_(headerBytes)
    , channels_(static_cast<size_t>(std::max(1, channels)))
    , bits_(bits)
    , segment_(segment)
    , margin_(margin)
    , last_(last)
    , at_(segment.outBase)
{
    if (!file_)
        writeError("cannot open the result file");
    std::setvbuf(file_.get(), nullptr, _IOFBF, kStreamBuffer);
    edges_.headFirst = segment.outFirst - margin;
    edges_.tailFirst = segment.outEnd - margin;
    edges_.outEnd = segment.outFirst;
}

// A run that is stopped never reaches finish(); the unique_ptr then closes the stream here.
SegmentSink::~SegmentSink() = default;

// Copies the part of a block that overlaps the window [first, first + length). With a window from
// 900 to 1100, a block of 200 frames at 1050 gives its first 50 frames, stored from frame 150 of
// `into`.
void SegmentSink::keep(int64_t at, std::span<const float> frames, int64_t first, int64_t length, std::vector<float>& into)
{
    const int64_t n = static_cast<int64_t>(frames.size() / channels_);
    const int64_t from = std::max(at, first);
    const int64_t to = std::min(at + n, first + length);
    if (from >= to)
        return;
    // The whole window is allocated at the first overlap, so frames that never arrive stay zero
    // and index 0 stays at `first`.
    into.resize(static_cast<size_t>(length) * channels_, 0.0f);
    std::copy(frames.begin() + (from - at) * static_cast<int64_t>(channels_),
              frames.begin() + (to - at) * static_cast<int64_t>(channels_),
              into.begin() + (from - first) * static_cast<int64_t>(channels_));
}

void SegmentSink::write(std::span<const float> frames)
{
    const int64_t n = static_cast<int64_t>(frames.size() / channels_);
    keep(at_, frames, edges_.headFirst, 2 * margin_, edges_.head);
    if (!last_)
        keep(at_, frames, edges_.tailFirst, 2 * margin_, edges_.tail);

    // The part in this segment's region goes to the file.
    const int64_t from = std::max(at_, segment_.outFirst);
    // The last segment writes all it is given, even past the planned outEnd.
    const int64_t to = last_ ? at_ + n : std::min(at_ + n, segment_.outEnd);
    if (from < to) {
        // Seeks for the first block only, since later ones follow on. In 16-bit stereo behind a
        // 44-byte header, frame 1000 lies at byte 44 + 1000 x 2 x 2 = 4044.
        if (writtenTo_ != from) {
            const int64_t offset = headerBytes_ + from * static_cast<int64_t>(channels_) * (bits_ / 8);
            if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
                writeError("cannot write the result file");
        }
        const size_t values = static_cast<size_t>(to - from) * channels_;
        bytes_.resize(values * static_cast<size_t>(bits_ / 8));
        pcm::fromFloats(frames.subspan(static_cast<size_t>(from - at_) * channels_, values), bits_, bytes_.data());
        if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size())
            writeError("cannot write the result file");
        writtenTo_ = to;
        edges_.outEnd = std::max(edges_.outEnd, to);
    }
    at_ += n;
}

void SegmentSink::finish()
{
    if (!last_ && edges_.outEnd < segment_.outEnd) {
        // An engine that gave less than its share leaves silence, never
        // what the file held before.
        const std::vector<float> silence(static_cast<size_t>(segment_.outEnd - std::max(at_, segment_.outFirst)) * channels_);
        write(silence);
    }
    if (std::fflush(file_.get()) != 0)
        writeError("cannot write the result file");
    // The last bytes reach the disk only here.
    if (std::fclose(file_.release()) != 0)
        writeError("cannot write the result file");
}
