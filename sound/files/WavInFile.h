#pragma once
#include "sound/files/WavHeader.h"
#include "sound/base/PcmConvert.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads the samples of an uncompressed PCM WAV file. Errors are raised as
// std::runtime_error with fixed English messages.
class WavInFile {
public:
    // Opens and parses the file; afterwards it stands at the first sample.
    explicit WavInFile(const std::string& fileName);
    ~WavInFile();
    WavInFile(const WavInFile&) = delete;
    WavInFile& operator=(const WavInFile&) = delete;

    uint32_t sampleRate() const { return header_.nSamplesPerSec; }
    int channels() const { return header_.nChannels; }
    int bitsPerSample() const { return header_.wBitsPerSample; }
    uint32_t dataLength() const { return header_.dataLength; }
    uint64_t bytesRead() const { return bytesRead_; }
    const WavHeader& header() const { return header_; }
    // Moves to `offset` bytes into the data block (not past its end).
    void seekData(uint64_t offset);

    // True once the data block is used up or the file can deliver no more.
    bool atEnd() const;

    // The data block's bytes as stored, whatever the sample width; at most
    // maxBytes, never past the data block.
    size_t readBytes(void* buffer, size_t maxBytes) { return readData(buffer, maxBytes); }
    // Raw 8-bit samples; at most maxBytes, never past the data block.
    int read(char* buffer, int maxBytes);
    // At most maxValues samples as 16-bit values (8-bit ones are widened).
    int read(short* buffer, int maxValues);
    // At most maxValues samples as floats in -1 ... 1.
    int read(float* buffer, int maxValues);

private:
    void parse();
    [[noreturn]] void corrupt() const;
    size_t readData(void* buffer, uint64_t bytes);

    std::string name_;
    std::FILE* file_ = nullptr;
    uint64_t bytesRead_ = 0;
    int64_t dataStart_ = 0;    // file position of the first sample
    WavHeader header_ = WavHeader::zeroed();
    std::vector<char> bytes_;
    std::vector<short> values_;
};
