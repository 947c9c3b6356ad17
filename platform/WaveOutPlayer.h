#pragma once
#include "platform/WaveFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>

// Double-buffered PCM output on the default SDL audio device.
//
// The writer packs bytes into two blocks of kPcmBlockBytes; a block goes to the
// device only when full, so at most two are queued, and the writer sleeps on
// the free-buffer semaphore while both are. The device callback copies from
// the queued blocks (silence when none is queued) and releases the semaphore
// for every block it has consumed; it touches nothing else.
//
// One thread uses a player at a time (open, write, drain, reset, close).
// When open fails every other operation returns at once.
class WaveOutPlayer {
public:
    static constexpr int kBlockBytes = kPcmBlockBytes;
    static constexpr int kBlockCount = 2;

    WaveOutPlayer() = default;
    ~WaveOutPlayer();
    WaveOutPlayer(const WaveOutPlayer&) = delete;
    WaveOutPlayer& operator=(const WaveOutPlayer&) = delete;

    // 8-bit unsigned or 16-bit signed little-endian PCM, any channel count the
    // device accepts, a non-zero rate. False when the format is unusable or no
    // device opens.
    bool open(const WAVEFORMATEX& format);
    bool isOpen() const { return device_ != 0; }

    // Appends bytes to the output stream; may sleep until the device has
    // consumed a block.
    void write(const uint8_t* data, size_t size);

    // Queues the partly filled block and waits until the device has taken
    // every queued byte. `interrupted` is asked while waiting; when it says
    // true the wait ends at once and false is returned (the caller resets).
    bool drain(const std::function<bool()>& interrupted = {});

    // Silences output at once: drops the queued blocks and the partly filled one.
    void reset();

    // Resets and releases the device. Safe to call more than once.
    void close();

private:
    struct Block {
        std::array<uint8_t, kBlockBytes> bytes{};
        int fill = 0;    // writer side: bytes copied in so far
        int length = 0;  // device side: bytes to play once queued
    };

    static void deviceCallback(void* self, uint8_t* stream, int len);
    void fillFromQueue(uint8_t* stream, int len);
    void queueCurrent(int length);

    // Counts blocks the writer may fill.
    std::counting_semaphore<kBlockCount> freeBlocks_{kBlockCount};
    int current_ = 0;          // block being filled
    bool mustWait_ = true;     // clear while the writer holds a free block
    std::array<Block, kBlockCount> blocks_;

    // Shared with the callback thread.
    std::mutex queueLock_;
    int queueHead_ = 0;        // oldest queued block
    int queued_ = 0;           // blocks queued at the device
    int readOffset_ = 0;       // bytes of the oldest block already played

    uint8_t silence_ = 0;
    uint32_t device_ = 0;
};
