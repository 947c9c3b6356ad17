#pragma once
#include <complex>
#include <memory>
#include <span>

// A complex discrete Fourier transform of one size, forward and back,
// through FFmpeg's transforms, between two buffers of its own (aligned as
// the library's fast paths want them): forward() turns time() into
// spectrum(), inverse() turns spectrum() back into time(), multiplied by the
// size (no division: callers fold it into their own scaling). Either call
// may leave its input changed.
//
// Not thread-safe; one per thread.
class FourierTransform {
public:
    // `size` a power of two from 16 to 65536; throws std::runtime_error with
    // FFmpeg's reason when the library refuses it.
    explicit FourierTransform(int size);
    ~FourierTransform();
    FourierTransform(const FourierTransform&) = delete;
    FourierTransform& operator=(const FourierTransform&) = delete;

    int size() const { return size_; }
    std::span<std::complex<float>> time() { return {time_, static_cast<size_t>(size_)}; }
    std::span<std::complex<float>> spectrum() { return {spectrum_, static_cast<size_t>(size_)}; }

    void forward();
    void inverse();

private:
    struct State;
    int size_;
    std::unique_ptr<State> s_;
    std::complex<float>* time_ = nullptr;
    std::complex<float>* spectrum_ = nullptr;
};
