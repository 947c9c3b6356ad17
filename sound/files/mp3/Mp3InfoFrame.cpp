/*
 * Reads layer III frame headers and builds the info frame that goes in front of a run of audio
 * frames. addFrame has to see the frames in file order, because it extends a running checksum, a
 * byte count and a thinned list of file positions with each one. The first frame accepted fixes
 * the format and with it size(), so a writer can reserve that room before the contents are known.
 * build reads this state without changing it and is meant for when the last frame has been added.
 */
#include "sound/files/mp3/Mp3InfoFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kMaxPositions = 512;
constexpr uint32_t kXingBytes = 120; // "Info", flags, frames, bytes, 100-entry table, quality
constexpr uint32_t kLameBytes = 36; // the extension, its own CRC last
constexpr uint32_t kMaxDelayOrPadding = 4095; // 12 bits each

void putBigEndian(uint8_t* p, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// The LAME extension's two bits for the input's rate.
uint8_t sourceRateBits(uint32_t rate)
{
    if (rate <= 32000)
        return 0;
    if (rate == 48000)
        return 2;
    if (rate > 48000)
        return 3;
    return 1; // 44.1 kHz and the rates between
}

} // namespace

std::optional<Mp3FrameHeader> Mp3FrameHeader::parse(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Layer bits 01 stand for layer III. Version bits 01, bit-rate index 15 and rate index 3 are
    // not valid in a header, and bit-rate index 0 is free format, whose length cannot be computed
    // from the header.
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int kMpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int kMpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr int kSampleRates[] = {44100, 48000, 32000};
    Mp3FrameHeader h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.bitrate = h.version == 1 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
    h.sampleRate = kSampleRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.mono = (p[3] >> 6) == 3;
    h.crc = (p[1] & 1) == 0;
    const uint32_t padding = (p[2] >> 1) & 1;
    h.samples = h.version == 1 ? 1152 : 576;
    // MPEG-1 at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, rounded down, and
    // 418 with the padding bit.
    h.length = static_cast<uint32_t>(h.samples / 8 * 1000 * h.bitrate / h.sampleRate) + padding;
    return h;
}

uint32_t Mp3FrameHeader::sideInfoBytes() const
{
    if (version == 1)
        return mono ? 17 : 32;
    return mono ? 9 : 17;
}

bool Mp3InfoFrame::addFrame(const uint8_t* frame, uint32_t length)
{
    if (length < 4)
        return false;
    const std::optional<Mp3FrameHeader> h = Mp3FrameHeader::parse(frame);
    if (!h || h->length != length)
        return false;
    if (!format_) {
        // Same format, unpadded, without a CRC of its own.
        Mp3FrameHeader tag = *h;
        tag.crc = false;
        std::memcpy(header_, frame, 4);
        // A set bit means that no CRC follows. The padding bit goes too, so size() does not depend
        // on whether the first frame was padded.
        header_[1] |= 0x01;
        header_[2] &= static_cast<uint8_t>(~0x02);
        tag.length = Mp3FrameHeader::parse(header_)->length;
        // MPEG-1 stereo needs 4 + 32 + 120 + 36 = 192 bytes: at 44100 Hz, 128 kbit/s has 417, but
        // 32 kbit/s has 104 and is refused with format_ still unset.
        if (tag.length < 4 + tag.sideInfoBytes() + kXingBytes + kLameBytes)
            return false;
        format_ = tag;
        size_ = tag.length;
    } else if (h->version != format_->version || h->bitrate != format_->bitrate
               || h->sampleRate != format_->sampleRate || h->mono != format_->mono) {
        return false;
    }

    if (frames_ % step_ == 0) {
        positions_.push_back(size_ + audioBytes_);
        // The 513th position cuts the list to 257: entries 0, 2, ... 512 stay and the step
        // doubles, so positions_[k] still belongs to frame k * step_.
        if (positions_.size() > kMaxPositions) {
            for (size_t i = 0; 2 * i < positions_.size(); ++i)
                positions_[i] = positions_[2 * i];
            positions_.resize((positions_.size() + 1) / 2);
            step_ *= 2;
        }
    }
    ++frames_;
    audioBytes_ += length;
    musicCrc_ = crc16(frame, length, musicCrc_);
    return true;
}

double Mp3InfoFrame::framePosition(double index) const
{
    // Needs at least one position, or size() - 1 would wrap; build makes sure of it. After the
    // last position the file's end is the other point: with positions for frames 0 and 4 and six
    // frames in all, index 5 lies halfway between frame 4 and the end.
    const auto k = std::min(static_cast<size_t>(index / static_cast<double>(step_)), positions_.size() - 1);
    const double fromIndex = static_cast<double>(k * step_);
    const double from = static_cast<double>(positions_[k]);
    double toIndex, to;
    if (k + 1 < positions_.size()) {
        toIndex = static_cast<double>((k + 1) * step_);
        to = static_cast<double>(positions_[k + 1]);
    } else {
        toIndex = static_cast<double>(frames_);
        to = static_cast<double>(size_ + audioBytes_);
    }
    if (toIndex <= fromIndex)
        return from;
    return from + (to - from) * (index - fromIndex) / (toIndex - fromIndex);
}

std::vector<uint8_t> Mp3InfoFrame::build(const Facts& facts) const
{
    if (!format_ || frames_ == 0)
        return {};
    const uint64_t fileBytes = size_ + audioBytes_;
    const uint64_t held = frames_ * format_->samples;
    // The frames must hold delay and sound together, or the unsigned subtraction below would wrap.
    // For example, 100 frames of 1152 hold 115200 samples; a delay of 576 and 114000 decoded
    // samples leave 624 of padding.
    if (fileBytes > std::numeric_limits<uint32_t>::max() || frames_ > std::numeric_limits<uint32_t>::max()
        || facts.encoderDelay > kMaxDelayOrPadding || held < facts.encoderDelay + facts.decodedSamples)
        return {};
    const uint64_t padding = held - facts.encoderDelay - facts.decodedSamples;
    if (padding > kMaxDelayOrPadding)
        return {};

    std::vector<uint8_t> f(size_, 0);
    std::memcpy(f.data(), header_, 4);
    uint8_t* p = f.data() + 4 + format_->sideInfoBytes();

    // Xing part: every field present.
    std::memcpy(p, "Info", 4);
    putBigEndian(p + 4, 0x0F, 4);
    putBigEndian(p + 8, frames_, 4);
    putBigEndian(p + 12, fileBytes, 4);
    // Seek table: where in the file (in 256ths) the frame holding each
    // percent of the sound starts.
    for (int i = 0; i < 100; ++i) {
        const double at = framePosition(static_cast<double>(frames_ * static_cast<uint64_t>(i) / 100));
        p[16 + i] = static_cast<uint8_t>(std::min(255.0, std::floor(256.0 * at / static_cast<double>(fileBytes))));
    }
    putBigEndian(p + 116, 0, 4); // quality: not stated

    // LAME extension.
    uint8_t* e = p + kXingBytes;
    if (facts.encoderName)
        std::memcpy(e, facts.encoderName, strnlen(facts.encoderName, 9));
    e[9] = 0x01; // tag revision 0, constant bit rate
    // e[10] lowpass, e[11..18] peak and replay gains, e[19] flags: unknown (0)
    e[20] = static_cast<uint8_t>(std::min(format_->bitrate, 255));
    // Delay 576 and padding 624 pack to 0x240270.
    putBigEndian(e + 21, (static_cast<uint64_t>(facts.encoderDelay) << 12) | padding, 3);
    e[24] = static_cast<uint8_t>((sourceRateBits(facts.sourceRate) << 6) | ((format_->mono ? 0 : 1) << 2));
    // e[25] gain, e[26..27] preset: none
    putBigEndian(e + 28, fileBytes, 4);
    putBigEndian(e + 32, musicCrc_, 2);
    // The tag's own checksum covers everything up to and including the music CRC, so it has to be
    // written last.
    const auto tagEnd = static_cast<size_t>(e + 34 - f.data());
    putBigEndian(e + 34, crc16(f.data(), tagEnd), 2);
    return f;
}

uint16_t Mp3InfoFrame::crc16(const uint8_t* data, size_t n, uint16_t crc)
{
    // Built once, on the first call. 0xA001 is 0x8005 with its bits reversed. Passing the previous
    // result as crc continues a checksum across calls, as addFrame does.
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            t[i] = static_cast<uint16_t>(c);
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}
