/*
 * Runs FFmpeg's complex float transforms between two buffers that live as long as the object. The
 * constructor prepares a context and function for each direction and throws if anything fails, so
 * forward() and inverse() have no errors to report. A round trip scales by the size: with 1024
 * points, 1.0 comes back as about 1024.
 */
#include "platform/FourierTransform.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <new>
#include <stdexcept>
#include <string>

static_assert(sizeof(std::complex<float>) == sizeof(AVComplexFloat), "std::complex<float> is laid out as AVComplexFloat");

struct FourierTransform::State {
    AVTXContext* forward = nullptr;
    AVTXContext* inverse = nullptr;
    av_tx_fn forwardFn = nullptr;
    av_tx_fn inverseFn = nullptr;

    ~State()
    {
        av_tx_uninit(&forward);
        av_tx_uninit(&inverse);
    }
};

namespace {

std::string ffmpegText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

FourierTransform::FourierTransform(int size) : size_(size), s_(std::make_unique<State>())
{
    // A power of two shares no bit with its predecessor: 1024 & 1023 is 0, while 1000 & 999 is
    // 992.
    if (size < 16 || size > 65536 || (size & (size - 1)) != 0)
        throw std::runtime_error("transform size " + std::to_string(size) + " is not a power of two from 16 to 65536");
    // Complex transforms take no scale (FFmpeg ignores it); 1 for the record.
    const float one = 1.0f;
    int code = av_tx_init(&s_->forward, &s_->forwardFn, AV_TX_FLOAT_FFT, 0, size, &one, 0);
    if (code >= 0)
        code = av_tx_init(&s_->inverse, &s_->inverseFn, AV_TX_FLOAT_FFT, 1, size, &one, 0);
    if (code < 0)
        throw std::runtime_error("cannot set up a transform of " + std::to_string(size) + ": " + ffmpegText(code));
    const size_t bytes = sizeof(AVComplexFloat) * static_cast<size_t>(size);
    // FFmpeg's allocator provides the alignment its transforms expect, so the buffers must be
    // released with av_free().
    time_ = static_cast<std::complex<float>*>(av_mallocz(bytes));
    spectrum_ = static_cast<std::complex<float>*>(av_mallocz(bytes));
    if (!time_ || !spectrum_) {
        // The destructor does not run when the constructor throws, so the raw buffers are freed
        // here; s_ cleans up by itself.
        av_free(time_);
        av_free(spectrum_);
        throw std::bad_alloc();
    }
}

FourierTransform::~FourierTransform()
{
    av_free(time_);
    av_free(spectrum_);
}

void FourierTransform::forward()
{
    // The last argument is the distance in bytes between neighbouring values: here they are
    // contiguous.
    s_->forwardFn(s_->forward, spectrum_, time_, sizeof(AVComplexFloat));
}

void FourierTransform::inverse()
{
    s_->inverseFn(s_->inverse, time_, spectrum_, sizeof(AVComplexFloat));
}
