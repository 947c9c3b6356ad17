#pragma once
#include <cstdint>
#include <vector>

// How a run over a long sound is cut so that each core stretches a piece:
// every segment reads its share of the input with enough history before it
// (pre-roll) for the engine to have settled where the share begins, and
// enough after it (post-roll) to give the output around its end. Each
// segment's output is placed on the output timeline of one whole run:
// input frame n lies at output frame n x ratio.
struct Segment {
    int64_t first = 0;       // its share of the input, [first, end)
    int64_t end = 0;
    int64_t readFirst = 0;   // what it reads: the share with pre- and post-roll
    int64_t readEnd = 0;
    int64_t outFirst = 0;    // its output region, [outFirst, outEnd) on the
    int64_t outEnd = 0;      // whole run's timeline; the last one's ends where its output does
    int64_t outBase = 0;     // where its own first output frame lies on that timeline
};

struct SegmentPlan {
    std::vector<Segment> segments;
    // Output frames kept in memory on each side of a join, for aligning the
    // two segments and crossfading between them.
    int64_t margin = 0;
    int64_t search = 0;      // how far the alignment may move a segment
    int64_t crossfade = 0;   // output frames over which one segment fades into the next
};

// Cuts `inputFrames` at `rate` for `threads` cores and an engine of `ratio`
// output frames per input frame that holds back `latency` input frames. No
// segment is shorter than a few seconds, so a short sound is one segment.
// An engine that keeps time (SoundStage::keepsTime) gets a narrow search:
// its segments are moved only as far as a low note's period, so the joined
// length stays within 10 ms of the stretched one.
SegmentPlan planSegments(int64_t inputFrames, uint32_t rate, double ratio, int latency, int threads,
                         bool keepsTime = false);

// The cores a run uses: what the machine has, unless set otherwise (the
// ZEL_THREADS variable for benchmarks, or a test).
int processingThreads();
void setProcessingThreadsForTesting(int threads);   // 0: back to the machine's
