/*
 * Decodes blocks into a ring of slots on one thread while next() hands them out in order on
 * another. ready_ counts the filled slots and is changed under lock_; a slot's contents are
 * written and read outside it, because counting the slot is what passes it from producer to
 * reader. The block with the first result other than Block ends the stream for both sides.
 */
#include "sound/session/DecodeAhead.h"

#include "platform/LogCategories.h"

#include <exception>

DecodeAhead::DecodeAhead(MediaDecoder& decoder) : decoder_(decoder)
{
    // The slots need their memory before the thread starts, since it may fill the first one at
    // once.
    for (Slot& s : slots_)
        s.data = std::make_unique<uint8_t[]>(MediaDecoder::kBlockBytes);
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::exception& e) {
        qCDebug(lcLoad) << "decoding on the reading thread, no thread of its own:" << e.what();
    }
}

// The thread's stop request (made by the std::jthread as it is destroyed)
// wakes a producer waiting for space.
DecodeAhead::~DecodeAhead() = default;

void DecodeAhead::run(std::stop_token stop)
{
    int tail = 0;
    try {
        produce(tail, stop);
    } catch (...) {
        // Nothing may leave the thread; the reader gets a failed block.
        qCWarning(lcLoad) << "the decoding thread stopped on an exception";
        std::lock_guard<std::mutex> guard(lock_);
        // An exception from fill() leaves the tail slot uncounted, so it is free to carry the
        // failure. tail is passed by reference so that its place is known here.
        if (!finished_ && ready_ < kDepth) {
            Slot& s = slots_[static_cast<size_t>(tail)];
            s.filled = 0;
            s.result = MediaDecoder::Fill::Failed;
            ++ready_;
        }
        finished_ = true;
        blockReady_.notify_one();
    }
}

void DecodeAhead::produce(int& tail, std::stop_token& stop)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (ready_ == kDepth) {
                producerWaiting_ = true;
                // A full ring of 32 is refilled only once 16 or fewer slots are in use, so one
                // wake-up pays for many blocks.
                spaceFree_.wait(guard, stop, [this] { return ready_ <= kDepth / 2; });
                producerWaiting_ = false;
            }
            if (stop.stop_requested())
                return;
        }
        // The tail slot is neither waiting to be read nor held by the reader.
        Slot& s = slots_[static_cast<size_t>(tail)];
        const MediaDecoder::Fill result = decoder_.fill(s.data.get(), s.filled);
        s.result = result;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++ready_;
            finished_ = result != MediaDecoder::Fill::Block;
            if (readerWaiting_ && (ready_ >= kDepth / 2 || finished_))
                blockReady_.notify_one();
        }
        if (result != MediaDecoder::Fill::Block)
            return;
        tail = (tail + 1) % kDepth;
    }
}

DecodeAhead::Block DecodeAhead::next()
{
    if (last_)
        return {MediaDecoder::Fill::End, 0, nullptr};
    Slot* s = nullptr;
    // Without a thread slot 0 is filled anew on each call, which is why a block's data lasts only
    // until the next one.
    if (!thread_.joinable()) {
        s = &slots_[0];
        s->result = decoder_.fill(s->data.get(), s->filled);
    } else {
        {
            std::unique_lock<std::mutex> guard(lock_);
            // The block handed out last time is given back only now; until then it counts in
            // ready_ and the producer cannot overwrite it.
            if (holding_) {
                head_ = (head_ + 1) % kDepth;
                --ready_;
                holding_ = false;
                if (producerWaiting_ && ready_ <= kDepth / 2)
                    spaceFree_.notify_one();
            }
            if (ready_ == 0) {
                readerWaiting_ = true;
                // finished_ must end the wait too: a sound of 3 blocks never reaches 16.
                blockReady_.wait(guard, [this] { return ready_ >= kDepth / 2 || finished_; });
                readerWaiting_ = false;
            }
            holding_ = true;
        }
        s = &slots_[static_cast<size_t>(head_)];
    }
    last_ = s->result != MediaDecoder::Fill::Block;
    return {s->result, s->filled, s->data.get()};
}
