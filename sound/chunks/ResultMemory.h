#pragma once
#include "sound/chunks/SampleBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The memory a processed result is read back into, shared by the chunks
// that hold its slices.
//
// The bytes are written into a memory file and mapped: pages filled by a
// write need no clearing and no fault each, where fresh memory touched page
// by page cost the first run after loading about a quarter of a second per
// 85 MB on a virtual machine. Once no slice covers a page any more, the page
// goes back to the system. Without memory files the bytes go into ordinary
// anonymous memory, which works the same, only slower to fill.
//
// Its lock is the innermost: a chunk gives up its slice holding the chunk's
// lock, and nothing is taken under this one.
class ResultMemory : public std::enable_shared_from_this<ResultMemory> {
public:
    enum class Backing { MemoryFile, Anonymous };
    // Room for `size` bytes; nullptr when the system gives none. A memory
    // file falls back to anonymous memory where there is none.
    static std::shared_ptr<ResultMemory> create(uint64_t size, Backing backing = Backing::MemoryFile);
    ~ResultMemory();
    ResultMemory(const ResultMemory&) = delete;
    ResultMemory& operator=(const ResultMemory&) = delete;

    // Before finish(), from any thread, at places that do not overlap.
    bool write(uint64_t offset, const uint8_t* bytes, size_t size);
    // The writes are done: gives up the file, keeping the mapping.
    void finish();
    // Bytes [offset, offset + size) as one chunk's samples; all slices are
    // made after finish() and before any is given up.
    SampleBytes slice(uint64_t offset, size_t size);

    uint64_t size() const { return size_; }
    bool inMemoryFile() const { return inFile_; }
    // Pages still held for slices, for tests.
    size_t heldPages() const;

private:
    friend class SampleBytes;
    ResultMemory() = default;
    const uint8_t* at(uint64_t offset) const { return base_ + offset; }
    void release(uint64_t offset, size_t size) noexcept;
    void freePending() noexcept;
    // First and one past the last page that bytes [offset, offset + size) touch.
    std::pair<size_t, size_t> pagesOf(uint64_t offset, size_t size) const;

    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0;
    size_t mapped_ = 0;
    size_t page_ = 4096;
    bool inFile_ = false;
    mutable std::mutex lock_;
    // Slices on each page; a page whose count drops to nothing is freed.
    std::vector<uint32_t> users_;
    // Pages [pendingFirst_, pendingEnd_) have no slice left and go back in
    // one call when the run is long enough or broken: a range processed
    // again gives up thousands of slices in a row.
    size_t pendingFirst_ = 0;
    size_t pendingEnd_ = 0;
};
