/*
 * Moves a chunk's bytes or its slice between holders so that each slice is released exactly once:
 * a moved-from holder has no shared_ left to release.
 */
#include "sound/chunks/SampleBytes.h"

#include "sound/chunks/ResultMemory.h"

#include <utility>

SampleBytes::SampleBytes(SampleBytes&& other) noexcept
    : own_(std::move(other.own_)), shared_(std::move(other.shared_)), offset_(other.offset_), size_(other.size_)
{
    other.size_ = 0;
}

SampleBytes& SampleBytes::operator=(SampleBytes&& other) noexcept
{
    if (this != &other) {
        // The old slice must be released before shared_ is overwritten, or its pages would stay
        // counted as used.
        giveUp();
        own_ = std::move(other.own_);
        shared_ = std::move(other.shared_);
        offset_ = other.offset_;
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

SampleBytes::~SampleBytes()
{
    giveUp();
}

const uint8_t* SampleBytes::data() const
{
    return shared_ ? shared_->at(offset_) : own_.data();
}

void SampleBytes::giveUp() noexcept
{
    if (shared_) {
        // Before the reset, which may destroy the memory.
        shared_->release(offset_, size_);
        shared_.reset();
    }
    size_ = 0;
}
