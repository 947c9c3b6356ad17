#pragma once
#include <cstdint>

// The byte every entry name of the image pack is XORed with. The pack builder
// and the reader must agree on it.
inline constexpr uint8_t kImagePackNameKey = 0xA7;
