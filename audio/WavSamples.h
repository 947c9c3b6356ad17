#pragma once
#include <algorithm>

// The sample conversions shared by both classes.
namespace wavconv {
inline float toFloat(short v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
inline short fromFloat(float x)
{
    // Clamp before the cast: truncation toward zero, no undefined conversion.
    const float v = std::max(-32768.0f, std::min(32767.0f, x * 32768.0f));
    return static_cast<short>(v);
}
inline short widen8(unsigned char b) { return static_cast<short>((b - 128) * 256); }
inline unsigned char narrow8(short v) { return static_cast<unsigned char>((v >> 8) + 128); }
} // namespace wavconv
