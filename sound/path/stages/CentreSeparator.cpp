#include "sound/path/stages/CentreSeparator.h"

#include "sound/base/WideLoop.h"

#include <algorithm>
#include <cmath>

namespace {

// Share of the weaker channel's power that counts as shared at least.
constexpr float kLeastShared = 0.5f;
// Power, relative to the bin's, that each side has at least: keeps the
// estimate defined where there is nothing but the middle.
constexpr float kFloor = 1e-3f;
// Far below any bin of sound, far above the smallest floats: silent bins
// divide by it and give 0, without a product that underflows.
constexpr float kTiny = 1e-15f;

// By value, unlike std::min and std::max, which keeps the loop below free of
// branches.
inline float lesser(float a, float b) { return b < a ? b : a; }
inline float greater(float a, float b) { return a < b ? b : a; }

// The weights of `bins` bins. Without branches and with pointers that do not
// overlap, so that the compiler does several bins at once (eight where the
// processor has AVX2: a version for each, chosen when the program starts).
ZEL_WIDE_LOOP void weigh(size_t bins, const float* __restrict leftReal, const float* __restrict leftImag,
           const float* __restrict rightReal, const float* __restrict rightImag, float* __restrict ll,
           float* __restrict lr, float* __restrict rl, float* __restrict rr)
{
    for (size_t k = 0; k < bins; ++k) {
        const float lx = leftReal[k], ly = leftImag[k];
        const float rx = rightReal[k], ry = rightImag[k];
        const float left = lx * lx + ly * ly;
        const float right = rx * rx + ry * ry;
        const float weaker = lesser(left, right);
        const float cross = lx * rx + ly * ry;
        const float shared = lesser(greater(cross, kLeastShared * weaker), weaker);
        const float floor = kFloor * 0.5f * (left + right) + kTiny;
        const float a = left - shared + floor;
        const float b = right - shared + floor;
        // C = (shared b L + shared a R) / (shared (a + b) + a b)
        const float scale = shared / greater(shared * (a + b) + a * b, kTiny);
        const float fromLeft = scale * b;
        const float fromRight = scale * a;
        const float cx = fromLeft * lx + fromRight * rx;
        const float cy = fromLeft * ly + fromRight * ry;
        // A channel that would come out louder takes less: X - C scaled to
        // X's own level is X - ((1 - g) X + g C).
        const float outLeft = (lx - cx) * (lx - cx) + (ly - cy) * (ly - cy);
        const float outRight = (rx - cx) * (rx - cx) + (ry - cy) * (ry - cy);
        const float gl = std::sqrt((left + kTiny) / (greater(outLeft, left) + kTiny));
        const float gr = std::sqrt((right + kTiny) / (greater(outRight, right) + kTiny));
        ll[k] = 1.0f - gl + gl * fromLeft;
        lr[k] = gl * fromRight;
        rl[k] = gr * fromLeft;
        rr[k] = 1.0f - gr + gr * fromRight;
    }
}

} // namespace

void CentreSeparator::prepare(uint32_t, int) {}

void CentreSeparator::separate(const Frame& frame, const Weights& voice)
{
    weigh(frame.leftReal.size(), frame.leftReal.data(), frame.leftImag.data(), frame.rightReal.data(),
          frame.rightImag.data(), voice.leftFromLeft.data(), voice.leftFromRight.data(), voice.rightFromLeft.data(),
          voice.rightFromRight.data());
}
