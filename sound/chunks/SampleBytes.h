#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ResultMemory;

// A chunk's working samples: bytes of its own, or its slice of a processed
// result that the range's chunks share. Move-only; a slice given up hands
// its pages back to the result's memory.
class SampleBytes {
public:
    SampleBytes() = default;
    // Bytes of its own (restored, reduced or made by tests).
    SampleBytes(std::vector<uint8_t> bytes) : own_(std::move(bytes)) {}
    SampleBytes(SampleBytes&& other) noexcept;
    SampleBytes& operator=(SampleBytes&& other) noexcept;
    SampleBytes(const SampleBytes&) = delete;
    SampleBytes& operator=(const SampleBytes&) = delete;
    ~SampleBytes();

    const uint8_t* data() const;
    size_t size() const { return shared_ ? size_ : own_.size(); }
    bool empty() const { return size() == 0; }

private:
    friend class ResultMemory;
    SampleBytes(std::shared_ptr<ResultMemory> memory, uint64_t offset, size_t size)
        : shared_(std::move(memory)), offset_(offset), size_(size)
    {
    }
    void giveUp() noexcept;

    std::vector<uint8_t> own_;
    std::shared_ptr<ResultMemory> shared_;
    uint64_t offset_ = 0;
    size_t size_ = 0;
};
