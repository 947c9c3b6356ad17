#pragma once
#include <cstddef>
#include <cstdint>

// Writes all `size` bytes to `fd` at `offset`, or at the descriptor's own
// position when `offset` is negative (a pipe), through short writes and
// interruptions. False with errno set; a write that makes no progress is EIO.
bool writeFully(int fd, const void* bytes, size_t size, int64_t offset);
