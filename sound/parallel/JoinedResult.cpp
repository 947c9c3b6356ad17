/*
 * Presents a sound file holding several processed segments as one continuous sound, with
 * neighbouring segments lined up and cross-faded where they meet. The constructor lets align()
 * pick a shift for each segment, then lays out pieces in which plain stretches alternate with
 * joins. seek() and readBytes() walk those pieces by output frame; output frame p is frame p +
 * shifts_[k] of segment k, fetched from the file or from the edges in memory. With a single
 * segment both go straight to the file. Reading changes the file position and the scratch buffers,
 * so two threads can't read through the same object.
 */
#include "sound/parallel/JoinedResult.h"

#include "sound/base/PcmConvert.h"

#include <algorithm>
#include <cmath>

JoinedResult::JoinedResult(const std::string& resultPath, const SegmentPlan& plan, std::vector<SegmentEdges> edges)
    : path_(resultPath)
    , in_(resultPath)
    , plan_(plan)
    , edges_(std::move(edges))
    , channels_(static_cast<size_t>(std::max(1, static_cast<int>(in_.channels()))))
    , bits_(in_.bitsPerSample())
    , align_(std::max<uint32_t>(1, in_.header().nBlockAlign))
{
    // The plan must hold at least one segment, since the end of the last one is looked up below.
    const int count = static_cast<int>(plan_.segments.size());
    shifts_.assign(static_cast<size_t>(count), 0);
    // Has to run before the pieces are laid out, because the final length depends on the last
    // shift.
    align();
    const int64_t fade = plan_.crossfade;
    int64_t from = 0;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            // The fade is centred on the planned start: with outFirst 1000 and a fade of 100,
            // segment 0 plays alone up to 950, the join covers 950 to 1050, and segment 1 goes on
            // alone from 1050.
            const int64_t join = plan_.segments[static_cast<size_t>(k)].outFirst - fade / 2;
            pieces_.push_back({from, join, k - 1, false});
            pieces_.push_back({join, join + fade, k, true});
            from = join + fade;
        }
    }
    // The last segment is heard to the end of its output, moved as it was.
    const int64_t end = std::max(from, regionEnd(count - 1) - shifts_.back());
    // Empty when the shifted end lies before the last join's end; seek() and readBytes() step over
    // empty pieces.
    pieces_.push_back({from, end, count - 1, false});
    frames_ = end;
}

// Builds its own reader from the path, so the copy reads without moving the other's file position.
// The shifts and pieces are taken over, which saves a second search; the place in the sound is
// not.
JoinedResult::JoinedResult(const JoinedResult& other)
    : path_(other.path_)
    , in_(other.path_)
    , plan_(other.plan_)
    , edges_(other.edges_)
    , channels_(other.channels_)
    , bits_(other.bits_)
    , align_(other.align_)
    , shifts_(other.shifts_)
    , pieces_(other.pieces_)
    , frames_(other.frames_)
{
}

void JoinedResult::seek(uint64_t byte)
{
    if (plan_.segments.size() == 1) {
        in_.seekData(byte);
        return;
    }
    // A byte inside a frame rounds down to the frame's start, and a place past the end becomes the
    // end, where reads return 0.
    at_ = std::min(static_cast<int64_t>(byte / align_), frames_);
    piece_ = 0;
    while (piece_ < pieces_.size() && pieces_[piece_].to <= at_)
        ++piece_;
    fileAt_ = -1;
}

uint64_t JoinedResult::length() const
{
    if (plan_.segments.size() == 1)
        return in_.dataLength();
    return static_cast<uint64_t>(frames_) * align_;
}

int64_t JoinedResult::regionEnd(int k) const
{
    const size_t i = static_cast<size_t>(k);
    return k + 1 == static_cast<int>(plan_.segments.size()) ? edges_[i].outEnd : plan_.segments[i].outEnd;
}

// Each segment is moved to where its sound around the join best matches the
// one before as it is heard (normalised cross-correlation of the channels'
// sum), within the plan's search.
void JoinedResult::align()
{
    const int64_t window = plan_.crossfade;
    const int64_t reach = plan_.search;
    std::vector<float> x(static_cast<size_t>(window) * channels_), y;
    for (size_t k = 1; k < plan_.segments.size(); ++k) {
        const int64_t join = plan_.segments[k].outFirst;
        const int64_t from = join - window / 2;
        // Uses the shift already chosen for the segment before, so the segments must be handled in
        // ascending order.
        segmentFloats(static_cast<int>(k - 1), from + shifts_[k - 1], window, x.data());
        y.resize(static_cast<size_t>(window + 2 * reach) * channels_);
        // Covers every candidate at once: with a window of 4 and a reach of 3 it holds 10 frames,
        // of which shift -3 compares frames 0 to 3 and shift 3 frames 6 to 9.
        segmentFloats(static_cast<int>(k), from - reach, window + 2 * reach, y.data());
        const auto mono = [this](const std::vector<float>& v, int64_t i) {
            float s = 0;
            for (size_t c = 0; c < channels_; ++c)
                s += v[static_cast<size_t>(i) * channels_ + c];
            return s;
        };
        double xx = 0;
        for (int64_t i = 0; i < window; ++i)
            xx += double(mono(x, i)) * mono(x, i);
        // Below the lowest possible score of -1, so the first candidate is always taken.
        double best = -2.0;
        int64_t bestShift = 0;
        for (int64_t s = -reach; s <= reach; ++s) {
            double xy = 0, yy = 0;
            for (int64_t i = 0; i < window; ++i) {
                const double b = mono(y, i + s + reach);
                xy += double(mono(x, i)) * b;
                yy += b * b;
            }
            // Silence lines up anywhere: keep the planned place then.
            const double score = xx > 1e-9 && yy > 1e-9 ? xy / std::sqrt(xx * yy) : (s == 0 ? 0.0 : -1.0);
            // Among scores within 1e-9 of each other the smaller move wins.
            if (score > best + 1e-9 || (std::abs(score - best) <= 1e-9 && std::abs(s) < std::abs(bestShift))) {
                best = score;
                bestShift = s;
            }
        }
        shifts_[k] = bestShift;
    }
}

// Fills n frames from t in the segment's own numbering, which is also the file's. Frames outside
// its region come from the head or tail edge, and what neither holds becomes silence.
void JoinedResult::segmentFloats(int k, int64_t t, int64_t n, float* out)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(n) * align_);
    const size_t i = static_cast<size_t>(k);
    const Segment& s = plan_.segments[i];
    const SegmentEdges& e = edges_[i];
    for (int64_t f = 0; f < n;) {
        const int64_t at = t + f;
        float* to = out + static_cast<size_t>(f) * channels_;
        if (at >= s.outFirst && at < regionEnd(k)) {
            const int64_t run = std::min(n - f, regionEnd(k) - at);
            // A failed read gives silence here; the midpoint of unsigned 8-bit samples is 128.
            if (!segmentBytes(k, at, run, bytes.data()))
                std::fill(bytes.begin(), bytes.begin() + run * align_, bits_ == 8 ? 128 : 0);
            pcm::toFloats(bytes.data(), bits_, std::span<float>(to, static_cast<size_t>(run) * channels_));
            f += run;
            continue;
        }
        const auto fromEdge = [&](const std::vector<float>& edge, int64_t first) {
            const int64_t index = at - first;
            if (index < 0 || static_cast<size_t>(index + 1) * channels_ > edge.size())
                return false;
            std::copy_n(edge.begin() + index * static_cast<int64_t>(channels_), channels_, to);
            return true;
        };
        if (!fromEdge(e.head, e.headFirst) && !fromEdge(e.tail, e.tailFirst))
            std::fill(to, to + channels_, 0.0f);
        ++f;
    }
}

bool JoinedResult::segmentBytes(int, int64_t t, int64_t n, uint8_t* out)
{
    // Reads that follow on from each other need no seek; after a short read the position counts as
    // unknown and the next call seeks.
    if (fileAt_ != t)
        in_.seekData(static_cast<uint64_t>(t) * align_);
    const size_t want = static_cast<size_t>(n) * align_;
    const size_t got = in_.readBytes(out, want);
    fileAt_ = got == want ? t + n : -1;
    return got == want;
}

size_t JoinedResult::readBytes(uint8_t* out, size_t bytes)
{
    // One piece: the file as it is, byte for byte.
    if (plan_.segments.size() == 1)
        return in_.readBytes(out, bytes);
    // Only whole frames are delivered: 10 bytes asked for at 4 bytes a frame give 8.
    const int64_t want = static_cast<int64_t>(bytes / align_);
    int64_t done = 0;
    while (done < want && piece_ < pieces_.size()) {
        const Piece& p = pieces_[piece_];
        if (at_ >= p.to) {
            ++piece_;
            continue;
        }
        uint8_t* to = out + static_cast<size_t>(done) * align_;
        const int64_t k = p.segment;
        int64_t n = std::min(want - done, p.to - at_);
        if (!p.join) {
            // From the file where the segment's region holds it, else from
            // the edges kept in memory (a few milliseconds at the joins).
            const int64_t t = at_ + shifts_[static_cast<size_t>(k)];
            const int64_t first = plan_.segments[static_cast<size_t>(k)].outFirst;
            const int64_t last = regionEnd(static_cast<int>(k));
            if (t >= first && t < last) {
                n = std::min(n, last - t);
                // at_ has not moved past the failed run, so the count returned covers just the
                // frames delivered before it.
                if (!segmentBytes(static_cast<int>(k), t, n, to))
                    return static_cast<size_t>(done) * align_;
            } else {
                // Stops where the region begins, so the next pass copies file bytes unconverted.
                // With outFirst 1000, a fade of 100 and a shift of -80, the piece starts at output
                // frame 1050, which is frame 970, and 30 frames come from the edges.
                if (t < first)
                    n = std::min(n, first - t);
                a_.resize(static_cast<size_t>(n) * channels_);
                segmentFloats(static_cast<int>(k), t, n, a_.data());
                pcm::fromFloats(a_, bits_, to);
            }
        } else {
            // The segment before fades out as it was heard, this one fades in.
            a_.resize(static_cast<size_t>(n) * channels_);
            b_.resize(a_.size());
            segmentFloats(static_cast<int>(k - 1), at_ + shifts_[static_cast<size_t>(k - 1)], n, a_.data());
            segmentFloats(static_cast<int>(k), at_ + shifts_[static_cast<size_t>(k)], n, b_.data());
            const double length = static_cast<double>(p.to - p.from);
            for (int64_t f = 0; f < n; ++f) {
                // Measured from the join's start, not the call's, so a fade split over several
                // reads continues smoothly. Over 4 frames the incoming weight runs about 0.04,
                // 0.31, 0.69, 0.96, and the two weights add up to 1.
                const double x = (static_cast<double>(at_ + f - p.from) + 0.5) / length;
                const auto in = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * x));
                for (size_t c = 0; c < channels_; ++c) {
                    float& v = a_[static_cast<size_t>(f) * channels_ + c];
                    v = (1.0f - in) * v + in * b_[static_cast<size_t>(f) * channels_ + c];
                }
            }
            pcm::fromFloats(a_, bits_, to);
        }
        at_ += n;
        done += n;
    }
    return static_cast<size_t>(done) * align_;
}
