#include "audio/ResultBuffers.h"

#include <algorithm>
#include <exception>

ResultBuffers::ResultBuffers(int count, uint64_t expectedBytes, int blockAlign)
{
    if (count <= 0)
        return;
    const uint64_t frame = static_cast<uint64_t>(std::max(blockAlign, 1));
    // A few percent over the expected share for the engine's tail and
    // rounding, and no more: a buffer's room stays with its chunk.
    const uint64_t share = (expectedBytes / static_cast<uint64_t>(count) / frame + 1) * frame;
    const uint64_t room = share + share / 32 + frame;
    capacity_.assign(static_cast<size_t>(count), static_cast<size_t>(room));
    capacity_.back() = static_cast<size_t>(room + expectedBytes / 32 + 65536);
    buffers_.resize(static_cast<size_t>(count));
    try {
        thread_ = std::jthread([this](std::stop_token stop) { make(stop); });
    } catch (const std::exception&) {
        // Without a thread the read-back makes its buffers itself.
        capacity_.clear();
    }
}

ResultBuffers::~ResultBuffers() = default;

void ResultBuffers::make(std::stop_token stop)
{
    try {
        for (size_t i = 0; i < buffers_.size() && !stop.stop_requested(); ++i)
            buffers_[i].resize(capacity_[i]);
    } catch (const std::exception&) {
        // Out of memory here is the read-back's to report, when it needs it.
    }
}

void ResultBuffers::ready()
{
    if (thread_.joinable())
        thread_.join();
}

std::vector<uint8_t> ResultBuffers::take(int i, size_t size)
{
    ready();
    const auto at = static_cast<size_t>(i);
    if (at < buffers_.size() && buffers_[at].size() >= size) {
        std::vector<uint8_t> b = std::move(buffers_[at]);
        b.resize(size);
        return b;
    }
    return std::vector<uint8_t>(size);
}
