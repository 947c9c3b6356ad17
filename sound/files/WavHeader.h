#pragma once
#include "platform/WaveFormat.h"

#include <array>
#include <cstdint>
#include <cstring>

// The 44-byte header every WAV file we write starts with, field by field.
// Integers are little-endian on disk.
struct WavHeader {
    static constexpr int kSize = 44;
    // The data length is 32-bit and the RIFF size (data length + 36) too.
    static constexpr uint64_t kMaxDataLength = 0xFFFFFFFFull - 36;

    char riffTag[4] = {'R', 'I', 'F', 'F'};
    uint32_t riffSize = 0;           // data length + 36
    char waveTag[4] = {'W', 'A', 'V', 'E'};
    char formatTag[4] = {'f', 'm', 't', ' '};
    uint32_t formatLength = 16;      // what a file declares may be longer
    uint16_t wFormatTag = 1;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    char dataTag[4] = {'d', 'a', 't', 'a'};
    uint32_t dataLength = 0;

    // An all-zero image (tags included), as a reader starts from.
    static WavHeader zeroed()
    {
        WavHeader h;
        std::memset(h.riffTag, 0, 4);
        std::memset(h.waveTag, 0, 4);
        std::memset(h.formatTag, 0, 4);
        std::memset(h.dataTag, 0, 4);
        h.formatLength = 0;
        h.wFormatTag = 0;
        return h;
    }

    // PCM header for the given layout; the derived fields are computed.
    static WavHeader pcm(uint16_t channels, uint32_t rate, uint16_t bits)
    {
        WavHeader h;
        h.nChannels = channels;
        h.nSamplesPerSec = rate;
        h.wBitsPerSample = bits;
        h.nBlockAlign = static_cast<uint16_t>(bits * channels / 8);
        h.nAvgBytesPerSec = rate * h.nBlockAlign;
        return h;
    }

    // The header of a file holding samples in `format`, its fields copied as they are.
    static WavHeader forFormat(const WAVEFORMATEX& format, uint32_t dataLength = 0)
    {
        WavHeader h;
        h.wFormatTag = format.wFormatTag;
        h.nChannels = format.nChannels;
        h.nSamplesPerSec = format.nSamplesPerSec;
        h.nAvgBytesPerSec = format.nAvgBytesPerSec;
        h.nBlockAlign = format.nBlockAlign;
        h.wBitsPerSample = format.wBitsPerSample;
        h.setDataLength(dataLength);
        return h;
    }

    void setDataLength(uint32_t length)
    {
        dataLength = length;
        riffSize = length + 36;
    }

    std::array<uint8_t, kSize> bytes() const
    {
        std::array<uint8_t, kSize> out{};
        uint8_t* p = out.data();
        auto tag = [&p](const char* t) { std::memcpy(p, t, 4); p += 4; };
        auto u16 = [&p](uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p += 2; };
        auto u32 = [&p](uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); p += 4; };
        tag(riffTag);
        u32(riffSize);
        tag(waveTag);
        tag(formatTag);
        u32(formatLength);
        u16(wFormatTag);
        u16(nChannels);
        u32(nSamplesPerSec);
        u32(nAvgBytesPerSec);
        u16(nBlockAlign);
        u16(wBitsPerSample);
        tag(dataTag);
        u32(dataLength);
        return out;
    }

    static uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
    static uint32_t readU32(const uint8_t* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
};
