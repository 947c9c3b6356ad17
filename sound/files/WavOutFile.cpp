/*
 * Turns samples into the data block of a WAV file through one stdio stream. Float input is
 * converted to 16-bit values, 16-bit input is stored or narrowed to bytes, and both end in
 * writeBytes(), which keeps the running byte count. The header is written twice: by the
 * constructor to reserve its place, and by finish() with that count.
 */
#include "sound/files/WavOutFile.h"

#include <bit>
#include <stdexcept>

static_assert(std::endian::native == std::endian::little, "sample data is written in place as little-endian");

namespace {
// The data length field is 32 bits and the RIFF size adds 36 to it.
constexpr uint64_t kMaxData = WavHeader::kMaxDataLength;

[[noreturn]] void writeError()
{
    throw std::runtime_error("Error while writing to a wav file.");
}
} // namespace

WavOutFile::WavOutFile(const std::string& fileName, uint32_t sampleRate, int bitsPerSample, int channels)
    : header_(WavHeader::pcm(static_cast<uint16_t>(channels), sampleRate, static_cast<uint16_t>(bitsPerSample)))
{
    file_ = std::fopen(fileName.c_str(), "wb");
    if (!file_)
        throw std::runtime_error("Error : Unable to open file \"" + fileName + "\" for writing.");
    // Samples come and go in blocks of a few kilobytes: fewer, larger transfers.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    if (!writeHeader()) {
        // The destructor does not run when a constructor throws, so the file is closed here.
        std::fclose(file_);
        writeError();
    }
}

WavOutFile::~WavOutFile()
{
    // A destructor cannot report; whoever needs to know calls close().
    finish();
}

void WavOutFile::close()
{
    if (!finish())
        writeError();
}

// Runs once: file_ is null afterwards, so the destructor does nothing after close(), while a
// second close() throws.
bool WavOutFile::finish()
{
    if (!file_)
        return false;
    header_.setDataLength(static_cast<uint32_t>(bytesWritten_));
    // The seek sends the buffered samples; a failure there leaves a file whose
    // header still says it holds none.
    bool ok = writeHeader() && std::fflush(file_) == 0;
    // fclose comes first in the expression so that the file is closed even when ok is already
    // false.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

// Ends at the end of the file, where samples are appended. The stream's error flag stays set after
// a failed write, so ferror also reports earlier sample errors to finish().
bool WavOutFile::writeHeader()
{
    const auto image = header_.bytes();
    return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(image.data(), 1, image.size(), file_) == image.size()
        && std::fseek(file_, 0, SEEK_END) == 0 && !std::ferror(file_);
}

void WavOutFile::writeBytes(const void* bytes, size_t count)
{
    if (!file_)
        writeError();
    // Checked before writing: a refused block leaves file and count unchanged, and the count fits
    // the header's 32 bits.
    if (bytesWritten_ + count > kMaxData)
        writeError();
    if (std::fwrite(bytes, 1, count, file_) != count)
        writeError();
    bytesWritten_ += count;
}

void WavOutFile::write(const char* samples, int count)
{
    if (header_.wBitsPerSample != 8)
        throw std::runtime_error("Error: WavOutFile::write(const char*, int) accepts only 8bit samples.");
    if (count <= 0)
        return;
    writeBytes(samples, static_cast<size_t>(count));
}

void WavOutFile::write(const short* samples, int count)
{
    if (count <= 0)
        return;
    if (header_.wBitsPerSample == 16) {
        // Three samples give 6 bytes; widening before doubling keeps large counts from overflowing
        // int.
        writeBytes(samples, 2 * static_cast<size_t>(count));
    } else if (header_.wBitsPerSample == 8) {
        bytes_.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            bytes_[static_cast<size_t>(i)] = static_cast<char>(pcm::narrow8(samples[i]));
        write(bytes_.data(), count);
    } else {
        throw std::runtime_error("Error: WavOutFile::write(const short*, int) accepts only 8bit or 16bit samples.");
    }
}

void WavOutFile::write(const float* samples, int count)
{
    if (count <= 0)
        return;
    // The 8-bit path reads values_ while filling bytes_, so the two buffers must stay separate.
    values_.resize(static_cast<size_t>(count));
    short* v = values_.data();
    for (int i = 0; i < count; ++i)
        v[i] = pcm::fromFloat(samples[i]);
    write(values_.data(), count);
}
