#pragma once
#include "sound/base/SegmentPlan.h"
#include "sound/path/SoundPath.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// What one segment leaves besides its region of the result file: its output
// around the joins with its neighbours, as floats, for the read-back to
// align and crossfade.
struct SegmentEdges {
    int64_t headFirst = 0;       // timeline frame of head[0]
    std::vector<float> head;     // around the segment's start
    int64_t tailFirst = 0;
    std::vector<float> tail;     // around its end
    int64_t outEnd = 0;          // where its output ended (the last segment's region ends here)
};

// The end of one segment's sound path: writes the output that falls in the
// segment's region into the result file (at its place on the timeline, in
// the file's sample width) and keeps the edges. Segments write disjoint
// regions of one file, each through its own stream.
class SegmentSink final : public SoundSink {
public:
    SegmentSink(const std::string& resultPath, int headerBytes, int channels, int bits, const Segment& segment,
                int64_t margin, bool last);
    ~SegmentSink() override;

    void write(std::span<const float> frames) override;
    void finish() override;

    SegmentEdges takeEdges() { return std::move(edges_); }

private:
    void keep(int64_t at, std::span<const float> frames, int64_t first, int64_t length, std::vector<float>& into);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    const int headerBytes_;
    const size_t channels_;
    const int bits_;
    const Segment segment_;
    const int64_t margin_;
    const bool last_;
    int64_t at_;                  // timeline frame of the next output frame
    int64_t writtenTo_ = -1;      // timeline frame the file stream stands at
    std::vector<uint8_t> bytes_;
    SegmentEdges edges_;
};
