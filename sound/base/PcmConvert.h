#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The one place where sample formats meet: stored PCM (unsigned 8-bit or
// signed 16-bit little-endian, interleaved) and the floats in -1 ... 1 that
// pass between the stages of a sound path. The rules are those of the WAV
// classes, so a sample converted here equals one read or written there.
namespace pcm {

inline float toFloat(short v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
inline short fromFloat(float x)
{
    // Clamp before the cast: truncation toward zero, no undefined conversion.
    const float v = std::max(-32768.0f, std::min(32767.0f, x * 32768.0f));
    return static_cast<short>(v);
}
inline short widen8(unsigned char b) { return static_cast<short>((b - 128) * 256); }
inline unsigned char narrow8(short v) { return static_cast<unsigned char>((v >> 8) + 128); }

inline short read16(const uint8_t* at) { return static_cast<short>(static_cast<uint16_t>(at[0] | (at[1] << 8))); }
inline void write16(uint8_t* at, short v)
{
    const auto u = static_cast<uint16_t>(v);
    at[0] = static_cast<uint8_t>(u & 0xFF);
    at[1] = static_cast<uint8_t>(u >> 8);
}

// Stored samples of `bits` (8 or 16) to floats: out.size() values from
// out.size() x bits / 8 bytes.
void toFloats(const uint8_t* bytes, int bits, std::span<float> out);
// Floats to stored samples of `bits`: in.size() x bits / 8 bytes.
void fromFloats(std::span<const float> in, int bits, uint8_t* bytes);
// Floats to 16-bit little-endian values as a sound of `bits` stores them:
// 8-bit sound is rounded to 8 bits and widened again, so that what is saved
// equals what a stored result would give.
void toPcm16(std::span<const float> in, int bits, uint8_t* bytes);
// Unsigned 8-bit samples to 16-bit little-endian: 2 x n bytes.
void widen8To16(const uint8_t* in, size_t n, uint8_t* out);

} // namespace pcm
