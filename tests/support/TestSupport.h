/*
 * Synthesises sine tones as raw PCM bytes and splits such buffers into the fixed-size blocks that
 * a ChunkList holds. The bytes carry no format of their own, so the WAVEFORMATEX given to
 * appendChunks must match the generator used.
 */
#pragma once
// Small fixtures shared by the tests.
#include "sound/chunks/CMusicStream.h"
#include "platform/WaveFormat.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace testsupport {

// Interleaved signed 16-bit little-endian sine, the same in every channel.
inline std::vector<uint8_t> sine16(double hz, double seconds, uint32_t rate, int channels, double amplitude = 0.5)
{
    // The cast drops a partial frame: 0.1 s at 11025 Hz is 1102.5, giving 1102 frames.
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<uint8_t> pcm(frames * static_cast<size_t>(channels) * 2);
    for (size_t i = 0; i < frames; ++i) {
        // Amplitude must stay within 0 to 1, or the rounded value no longer fits 16 bits.
        const auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate)));
        for (int c = 0; c < channels; ++c) {
            // Byte offset of one sample: frame 3, channel 1 in stereo is (3 * 2 + 1) * 2 = 14.
            const size_t at = (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2;
            pcm[at] = static_cast<uint8_t>(v & 0xFF);
            pcm[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Unsigned 8-bit sine (128 is silence).
inline std::vector<uint8_t> sine8(double hz, double seconds, uint32_t rate, int channels, double amplitude = 0.5)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<uint8_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        // Full amplitude spans 1 to 255, symmetric around 128; anything larger would wrap.
        const auto v = static_cast<uint8_t>(128 + std::lround(amplitude * 127.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate)));
        for (int c = 0; c < channels; ++c)
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return pcm;
}

// Cuts PCM into chunks the way the load does: 16384-byte blocks, the last one
// padded with silence.
inline void appendChunks(ChunkList& list, const std::vector<uint8_t>& pcm, const WAVEFORMATEX& format)
{
    const uint8_t silence = format.wBitsPerSample == 8 ? 128 : 0;
    // 40000 bytes make three blocks, the last holding 7232 bytes of samples; empty input appends
    // nothing.
    for (size_t at = 0; at < pcm.size(); at += CMusicStream::kBlockBytes) {
        std::vector<uint8_t> block(CMusicStream::kBlockBytes, silence);
        std::memcpy(block.data(), pcm.data() + at, std::min<size_t>(CMusicStream::kBlockBytes, pcm.size() - at));
        // Numbering continues from the chunks already in the list, so repeated calls extend it.
        const int index = list.count();
        list.append(std::make_unique<CMusicStream>(index, block.data(), format));
    }
}

} // namespace testsupport
