/*
 * Plans how a sound is split into shares that can be processed in parallel and later joined. The
 * thread count limits the number of segments, and each share gets extra input before and after it,
 * except at the sound's ends. Cuts are computed in input frames and carried to output frames by
 * the ratio.
 */
#include "sound/base/SegmentPlan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> threadsForTesting{0};

int64_t outputAt(int64_t inputFrame, double ratio)
{
    return static_cast<int64_t>(std::llround(static_cast<double>(inputFrame) * ratio));
}

} // namespace

int processingThreads()
{
    if (const int set = threadsForTesting.load(); set > 0)
        return set;
    if (const char* env = std::getenv("ZEL_THREADS")) {
        const int n = std::atoi(env);
        if (n > 0)
            return std::min(n, 64);
    }
    // hardware_concurrency() may return 0, which the clamp raises to 1.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 64);
}

void setProcessingThreadsForTesting(int threads)
{
    threadsForTesting.store(threads);
}

SegmentPlan planSegments(int64_t inputFrames, uint32_t rate, double ratio, int latency, int threads, bool keepsTime)
{
    SegmentPlan plan;
    // Replaces a zero, negative or NaN ratio, as r is a divisor below.
    const double r = ratio > 0 ? ratio : 1.0;
    const auto seconds = [rate](double s) { return static_cast<int64_t>(s * rate); };
    plan.crossfade = std::max<int64_t>(16, seconds(0.020));
    plan.search = std::max<int64_t>(8, seconds(keepsTime ? 0.010 : 0.030));
    plan.margin = plan.search + plan.crossfade;
    // History enough for the engine to settle before the share begins, and
    // output enough after it for the join; both counted in input frames.
    const int64_t settle = static_cast<int64_t>(std::ceil(static_cast<double>(plan.margin + seconds(0.25)) / r));
    const int64_t preRoll = std::max<int64_t>(seconds(0.5), latency + settle);
    const int64_t postRoll = latency + static_cast<int64_t>(std::ceil(static_cast<double>(plan.margin + seconds(0.05)) / r))
        + seconds(0.25);
    const int64_t shortest = std::max<int64_t>(seconds(4.0), 4 * preRoll);

    // At 48000 Hz, ratio 1 and latency 0 the shortest share is 192000 frames, so 480000 frames
    // make at most 2 segments whatever `threads` says.
    const int64_t most = shortest > 0 ? std::max<int64_t>(1, inputFrames / shortest) : 1;
    const int count = static_cast<int>(std::clamp<int64_t>(threads, 1, most));
    for (int k = 0; k < count; ++k) {
        Segment s;
        // One share's end equals the next one's first, so no frame is lost or doubled: 10 frames
        // in 3 shares give 0-3, 3-6 and 6-10.
        s.first = inputFrames * k / count;
        s.end = inputFrames * (k + 1) / count;
        s.readFirst = k == 0 ? 0 : std::max<int64_t>(0, s.first - preRoll);
        s.readEnd = k + 1 == count ? inputFrames : std::min(inputFrames, s.end + postRoll);
        s.outFirst = outputAt(s.first, r);
        s.outEnd = outputAt(s.end, r);
        s.outBase = outputAt(s.readFirst, r);
        plan.segments.push_back(s);
    }
    return plan;
}
