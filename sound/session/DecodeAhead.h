#pragma once
#include "platform/MediaDecoder.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// Runs a decoder on a thread of its own, a few blocks ahead of the reader, so
// that decoding and building chunks use both cores. Falls back to decoding in
// next() when no thread can be started.
class DecodeAhead {
public:
    // Deep enough that each side sleeps rarely: on a busy machine every
    // wake-up can cost a time slice.
    static constexpr int kDepth = 32;

    struct Block {
        MediaDecoder::Fill result = MediaDecoder::Fill::End;
        int filled = 0;
        uint8_t* data = nullptr; // kBlockBytes, the reader's until the next call
    };

    // The decoder must be open; it is used only by this object until it is destroyed.
    explicit DecodeAhead(MediaDecoder& decoder);
    // Stops decoding (after the block in progress) and waits for the thread.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The next block in order, with the decoder's result for it.
    Block next();

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> data;
        int filled = 0;
        MediaDecoder::Fill result = MediaDecoder::Fill::End;
    };

    void run(std::stop_token stop);
    void produce(int& tail, std::stop_token& stop);

    MediaDecoder& decoder_;
    std::array<Slot, kDepth> slots_;
    std::mutex lock_;
    std::condition_variable_any spaceFree_;
    std::condition_variable blockReady_;
    int head_ = 0;        // the slot next() hands out
    int ready_ = 0;       // decoded slots from head_ on, the one held by the reader included
    bool holding_ = false;
    // Sleepers are woken only when half the queue is free (producer) or
    // half full or finished (reader).
    bool producerWaiting_ = false;
    bool readerWaiting_ = false;
    bool finished_ = false; // the producer has queued its last result
    bool last_ = false;   // the reader has had the end or a failure
    // Declared last: destroyed (stopped and joined) before what it uses.
    std::jthread thread_;
};
