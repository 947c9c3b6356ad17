#pragma once
#include <algorithm>

// A run of whole chunks by index, both ends included. A range whose first
// chunk lies after its last holds nothing.
struct ChunkRange {
    int first = 0;
    int last = -1;

    bool contains(int index) const { return first <= index && index <= last; }
    int count() const { return std::max(0, last - first + 1); }
    bool empty() const { return last < first; }
    bool operator==(const ChunkRange&) const = default;
};
