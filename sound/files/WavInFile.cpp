/*
 * Reads PCM samples from a WAV file. The constructor walks the blocks up to the sample data and
 * keeps the format in header_; after that the file stands at the first sample. All reading goes
 * through readData(), which counts in bytesRead_ and stops at the declared data length. The typed
 * read() calls build on each other: float values come from the 16-bit reader, which widens 8-bit
 * sound from the byte reader.
 */
#include "sound/files/WavInFile.h"

#include <bit>
#include <cstring>
#include <stdexcept>

static_assert(std::endian::native == std::endian::little, "sample data is read in place as little-endian");

WavInFile::WavInFile(const std::string& fileName) : name_(fileName)
{
    file_ = std::fopen(fileName.c_str(), "rb");
    if (!file_)
        throw std::runtime_error("Error : Unable to open file \"" + fileName + "\" for reading.");
    // Samples come and go in blocks of a few kilobytes: fewer, larger transfers.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    // The destructor does not run when a constructor throws, so the file is closed here.
    try {
        parse();
    } catch (...) {
        std::fclose(file_);
        throw;
    }
}

WavInFile::~WavInFile()
{
    std::fclose(file_);
}

void WavInFile::corrupt() const
{
    throw std::runtime_error("File \"" + name_ + "\" is corrupt or not a WAV file");
}

void WavInFile::parse()
{
    uint8_t head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, file_);
    // Twelve bytes: the RIFF tag, a size and the WAVE tag. The size is kept but not checked
    // against the file.
    if (got != sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        corrupt();
    std::memcpy(header_.riffTag, head, 4);
    header_.riffSize = WavHeader::readU32(head + 4);
    std::memcpy(header_.waveTag, head + 8, 4);

    // On a short read the missing bytes count as zero and the result is false; value is set either
    // way.
    auto readU32 = [this](uint32_t& value) {
        uint8_t b[4] = {};
        const size_t n = std::fread(b, 1, 4, file_);
        value = WavHeader::readU32(b);
        return n == 4;
    };

    // Blocks may come in any order before the data, and unknown ones are skipped. Only the data
    // block or an error ends the loop.
    for (;;) {
        char label[4] = {};
        if (std::fread(label, 1, 4, file_) != 4)
            corrupt();  // the file ended before the data block
        for (char c : label) {
            // A zero byte ends the check of a label; what follows it is not looked at.
            if (c == 0)
                break;
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u > 0x7A)
                corrupt();
        }
        if (std::memcmp(label, "fmt ", 4) == 0) {
            std::memcpy(header_.formatTag, label, 4);
            uint32_t length = 0;
            readU32(length);
            header_.formatLength = length;
            uint8_t fields[16] = {};
            // Only the 16 bytes of plain PCM fields are used. A length of 18 reads 16 and skips 2;
            // a shorter block leaves the remaining fields zero.
            const size_t want = length > 16 ? 16 : length;
            if (std::fread(fields, 1, want, file_) != want)
                corrupt();
            header_.wFormatTag = WavHeader::readU16(fields);
            header_.nChannels = WavHeader::readU16(fields + 2);
            header_.nSamplesPerSec = WavHeader::readU32(fields + 4);
            header_.nAvgBytesPerSec = WavHeader::readU32(fields + 8);
            header_.nBlockAlign = WavHeader::readU16(fields + 12);
            header_.wBitsPerSample = WavHeader::readU16(fields + 14);
            if (length > 16 && std::fseek(file_, static_cast<long>(length - 16), SEEK_CUR) != 0)
                corrupt();
        } else if (std::memcmp(label, "data", 4) == 0) {
            std::memcpy(header_.dataTag, label, 4);
            readU32(header_.dataLength);
            // Stopping here leaves the file at the first sample; blocks after the data are never
            // parsed.
            break;
        } else {
            uint32_t length = 0;
            if (!readU32(length))
                corrupt();
            // Read through rather than seek, so that a block running past the
            // end of the file is noticed.
            char skip[4096];
            while (length > 0) {
                const size_t step = length < sizeof skip ? length : sizeof skip;
                if (std::fread(skip, 1, step, file_) != step)
                    corrupt();
                length -= static_cast<uint32_t>(step);
            }
        }
    }

    // A default WavHeader already carries both tags, so a missing format block shows here only if
    // header_ started out zeroed.
    if (std::memcmp(header_.formatTag, "fmt ", 4) != 0 || std::memcmp(header_.dataTag, "data", 4) != 0)
        corrupt();
    if (header_.wFormatTag != 1)
        throw std::runtime_error("File \"" + name_ + "\" uses unsupported encoding.");
    bytesRead_ = 0;
    // The base for every later seekData(), whose offsets count from the first sample.
    dataStart_ = ::ftello(file_);
}

void WavInFile::seekData(uint64_t offset)
{
    // An offset beyond the data lands on its end, where atEnd() is true.
    if (offset > header_.dataLength)
        offset = header_.dataLength;
    // A successful seek also clears the stream's end-of-file mark, so reading can resume after the
    // end was reached.
    if (::fseeko(file_, static_cast<off_t>(dataStart_ + static_cast<int64_t>(offset)), SEEK_SET) != 0)
        throw std::runtime_error("Error : Unable to seek in file \"" + name_ + "\".");
    bytesRead_ = offset;
}

bool WavInFile::atEnd() const
{
    // A stream error counts as the end too, so that a reading loop always ends.
    return bytesRead_ == header_.dataLength || std::feof(file_) || std::ferror(file_);
}

size_t WavInFile::readData(void* buffer, uint64_t bytes)
{
    // bytesRead_ never passes dataLength, so this cannot wrap around. The limit also keeps blocks
    // behind the samples from being returned as sound.
    const uint64_t left = header_.dataLength - bytesRead_;
    if (bytes > left)
        bytes = left;
    const size_t got = bytes ? std::fread(buffer, 1, static_cast<size_t>(bytes), file_) : 0;
    // Counts what really came, which is less than asked for when the file is shorter than its
    // header declares.
    bytesRead_ += got;
    return got;
}

int WavInFile::read(char* buffer, int maxBytes)
{
    if (header_.wBitsPerSample != 8)
        throw std::runtime_error("Error: WavInFile::read(char*, int) works only with 8bit samples.");
    if (maxBytes <= 0)
        return 0;
    return static_cast<int>(readData(buffer, static_cast<uint64_t>(maxBytes)));
}

int WavInFile::read(short* buffer, int maxValues)
{
    if (maxValues <= 0)
        return 0;
    // The count is doubled in 64 bits, so a large maxValues cannot overflow. With 7 bytes left, a
    // request for 100 values returns 3.
    if (header_.wBitsPerSample == 16) {
        // A trailing odd byte is consumed but never returned as half a value.
        return static_cast<int>(readData(buffer, 2 * static_cast<uint64_t>(maxValues)) / 2);
    }
    if (header_.wBitsPerSample == 8) {
        // bytes_ is a member so that its memory is reused from call to call.
        bytes_.resize(static_cast<size_t>(maxValues));
        const int n = read(bytes_.data(), maxValues);
        // 8-bit WAV samples are unsigned, so each byte is taken as 0 ... 255 before it is widened.
        for (int i = 0; i < n; ++i)
            buffer[i] = pcm::widen8(static_cast<unsigned char>(bytes_[static_cast<size_t>(i)]));
        return n;
    }
    throw std::runtime_error("Error: WavInFile::read(short*, int) works only with 8bit or 16bit samples.");
}

int WavInFile::read(float* buffer, int maxValues)
{
    if (maxValues <= 0)
        return 0;
    // A buffer apart from bytes_, because with 8-bit sound both are in use during one call.
    values_.resize(static_cast<size_t>(maxValues));
    // Going through the 16-bit reader gives 8-bit files the same path and leaves the refusal of
    // other sample sizes to it.
    const int n = read(values_.data(), maxValues);
    const short* v = values_.data();
    for (int i = 0; i < n; ++i)
        buffer[i] = pcm::toFloat(v[i]);
    return n;
}
