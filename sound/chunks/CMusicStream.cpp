/*
 * Keeps a decoded block beside its processed replacement and computes its waveform bars once, on
 * construction. Processing swaps in new working samples under the chunk's lock; restoring drops
 * them, so readers get the loaded copy again.
 */
#include "sound/chunks/CMusicStream.h"

#include <algorithm>
#include <cstring>

CMusicStream::CMusicStream(int chunkIndex, const uint8_t* block, const WAVEFORMATEX& format)
    : chunkIndex_(chunkIndex), loaded_(new uint8_t[kBlockBytes])
{
    std::memcpy(loaded_.get(), block, kBlockBytes);
    if (format.wBitsPerSample == 16 && (format.nChannels == 1 || format.nChannels == 2))
        bars_ = bars16(loaded_.get());
    else if (format.wBitsPerSample == 8 && (format.nChannels == 1 || format.nChannels == 2))
        bars_ = bars8(loaded_.get());
}

void CMusicStream::replaceWorkingLocked(SampleBytes samples, bool vocalsReduced)
{
    working_ = std::move(samples);
    // An empty result still counts as a replacement: workingSize() is then 0, though
    // workingSamples() points at the loaded bytes.
    workingIsLoaded_ = false;
    changed_ = true;
    vocalsReduced_ = vocalsReduced;
}

void CMusicStream::restore()
{
    std::lock_guard<std::mutex> guard(lock_);
    working_ = SampleBytes();
    workingIsLoaded_ = true;
    changed_ = false;
    vocalsReduced_ = false;
}

std::array<uint8_t, CMusicStream::kThumbWidth> CMusicStream::bars16(const uint8_t* block)
{
    std::array<uint8_t, kThumbWidth> bars{};
    for (int k = 0; k < kThumbWidth; ++k) {
        int sum = 0;
        for (int i = 0; i < 136; ++i) {
            const uint8_t* p = block + (136 * k + i) * 2;
            // Widened to int before negating, so -32768 has a positive counterpart; the largest
            // sum, 136 x 32768 = 4,456,448, fits too.
            const int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
            sum += v < 0 ? -v : v;
        }
        const float m = static_cast<float>(sum) / 136.0f;
        // A mean level of 16384 gives 16384 x 100 / 32767, cut to 50.
        const int h = static_cast<int>(m * 100.0f / 32767.0f);
        bars[static_cast<size_t>(k)] = static_cast<uint8_t>(std::min(h, 100));
    }
    return bars;
}

std::array<uint8_t, CMusicStream::kThumbWidth> CMusicStream::bars8(const uint8_t* block)
{
    std::array<uint8_t, kThumbWidth> bars{};
    for (int k = 0; k < kThumbWidth; ++k) {
        int sum = 0;
        for (int i = 0; i < 273; ++i)
            sum += block[273 * k + i];
        const float m = static_cast<float>(sum) / 273.0f;
        // The factor is 1/128: a mean byte of 64 gives 50, and means above 128 are capped at 100.
        const int h = static_cast<int>(m * 100.0f * 0.0078125f);
        bars[static_cast<size_t>(k)] = static_cast<uint8_t>(std::min(h, 100));
    }
    return bars;
}
