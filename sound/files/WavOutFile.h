#pragma once
#include "sound/files/WavHeader.h"
#include "sound/base/PcmConvert.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes an uncompressed PCM WAV file: the 44-byte header, then the samples.
// The header gets its lengths in close(), or when the object is destroyed.
// Errors are raised as std::runtime_error with fixed English messages.
class WavOutFile {
public:
    // Creates (or truncates) the file and writes a header with no data yet.
    WavOutFile(const std::string& fileName, uint32_t sampleRate, int bitsPerSample, int channels);
    ~WavOutFile();
    WavOutFile(const WavOutFile&) = delete;
    WavOutFile& operator=(const WavOutFile&) = delete;

    uint64_t bytesWritten() const { return bytesWritten_; }

    // Completes the header and closes the file. Throws when any of it did not
    // reach the disk: the last samples are written only now. Nothing may be
    // written afterwards.
    void close();

    // Raw 8-bit samples; only for 8-bit files.
    void write(const char* samples, int count);
    // 16-bit values, narrowed to bytes for 8-bit files.
    void write(const short* samples, int count);
    // Floats in -1 ... 1, converted to 16-bit values first.
    void write(const float* samples, int count);

private:
    void writeBytes(const void* bytes, size_t count);
    bool writeHeader();
    bool finish();

    std::FILE* file_ = nullptr;
    WavHeader header_;
    uint64_t bytesWritten_ = 0;
    std::vector<char> bytes_;
    std::vector<short> values_;
};
