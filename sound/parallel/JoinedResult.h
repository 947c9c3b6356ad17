#pragma once
#include "sound/base/SegmentPlan.h"
#include "sound/parallel/SegmentSink.h"
#include "sound/files/WavInFile.h"

#include <cstdint>
#include <string>
#include <vector>

// The result file of a run in segments, read back as one sound: each
// segment's region in order, and at each join the next segment moved (by at
// most the plan's search) to where its sound lines up best with the one
// before, then crossfaded into it. With one segment it is the file as it is.
class JoinedResult {
public:
    JoinedResult(const std::string& resultPath, const SegmentPlan& plan, std::vector<SegmentEdges> edges);
    // Another reader of the same sound, with a file stream of its own (for
    // reading another part of it on another thread), at its start. The
    // joins are not searched again.
    JoinedResult(const JoinedResult& other);
    JoinedResult& operator=(const JoinedResult&) = delete;

    const WavHeader& header() const { return in_.header(); }
    // Bytes of the joined sound. In segments: whole frames; in one piece:
    // the file's data as its header gives it.
    uint64_t length() const;
    // The next bytes, in order (in segments, whole frames only). Fewer than
    // asked when the file holds less than its header says.
    size_t readBytes(uint8_t* out, size_t bytes);
    // Moves to `byte` of the joined sound (whole frames; not past its end).
    void seek(uint64_t byte);

    // How far each segment was moved to line up with the one before (frames).
    const std::vector<int64_t>& shifts() const { return shifts_; }

private:
    struct Piece {
        int64_t from, to;   // output frames
        int segment;        // the segment heard, or the one faded into at a join
        bool join;
    };

    void align();
    // Segment k's output at timeline frames [t, t + n) as floats.
    void segmentFloats(int k, int64_t t, int64_t n, float* out);
    // The same as bytes, straight from the file where it lies there; false
    // when the file ends early.
    bool segmentBytes(int k, int64_t t, int64_t n, uint8_t* out);
    int64_t regionEnd(int k) const;

    const std::string path_;
    WavInFile in_;
    const SegmentPlan plan_;
    std::vector<SegmentEdges> edges_;
    const size_t channels_;
    const int bits_;
    const uint32_t align_;
    std::vector<int64_t> shifts_;
    std::vector<Piece> pieces_;
    int64_t frames_ = 0;
    int64_t at_ = 0;          // next output frame
    size_t piece_ = 0;
    int64_t fileAt_ = -1;     // timeline frame the file stream stands at
    std::vector<float> a_, b_;
};
