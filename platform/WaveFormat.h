#pragma once
#include <cstdint>

// PCM format of the decoded sound, with the field names the rest of the
// program (and the WAV header) use.
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The sound moves in blocks of this many bytes everywhere: the decoder fills
// them, each is one chunk of the graph, and the player queues them.
constexpr int kPcmBlockBytes = 16384;

// Fills the derived fields of a PCM format from channels, rate and width.
inline WAVEFORMATEX makePcmFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(bits * channels / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}
