#pragma once
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

// The memory a run's result will be read back into, made and touched on a
// thread of its own while the engine works, so that the read-back does not
// wait for the system to hand out fresh pages (costly on virtual machines,
// and the whole of the first run's wait otherwise). Sized from the expected
// result with a little room; a buffer that turns out too small is simply
// made anew.
class ResultBuffers {
public:
    // `count` buffers for a result of about `expectedBytes` shared as
    // resultShares shares it.
    ResultBuffers(int count, uint64_t expectedBytes, int blockAlign);
    ~ResultBuffers();
    ResultBuffers(const ResultBuffers&) = delete;
    ResultBuffers& operator=(const ResultBuffers&) = delete;

    // Waits until the buffers are made; call once, before take() is called
    // from several threads.
    void ready();
    // Buffer i holding `size` bytes (their values are not the result's yet).
    std::vector<uint8_t> take(int i, size_t size);

private:
    void make(std::stop_token stop);

    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<size_t> capacity_;
    std::jthread thread_;
};
