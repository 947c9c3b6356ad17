#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The four bytes that start an MPEG audio layer III frame, as far as joining
// frames and describing a file needs them.
struct Mp3FrameHeader {
    int version = 0; // 1, 2, or 25 for MPEG-2.5
    int bitrate = 0; // kbit/s
    int sampleRate = 0;
    bool mono = false;
    bool crc = false; // a 16-bit CRC follows the header
    uint32_t length = 0; // bytes, header included
    uint32_t samples = 0; // per channel: 1152 (MPEG-1) or 576

    // Nothing when p does not start a layer III frame (free format included).
    static std::optional<Mp3FrameHeader> parse(const uint8_t* p);
    // Bytes of side information after the header and its CRC.
    uint32_t sideInfoBytes() const;
};

// The first frame of a file whose frames come from several encoder streams:
// an "Info" tag (frame count, byte count, seek table) with the LAME
// extension (encoder delay and end padding, so that decoders give exactly
// the encoded samples, and the checksums players verify). It is built from
// the audio frames themselves, which are shown to it in file order.
class Mp3InfoFrame {
public:
    // Counts the next audio frame of the file. The first one sets the format
    // of the info frame; false when a frame is not a layer III frame of the
    // same rate, bit rate and channels, or no info frame fits that format.
    bool addFrame(const uint8_t* frame, uint32_t length);

    // Bytes the info frame takes before the audio frames (0 before the first frame).
    uint32_t size() const { return size_; }
    uint64_t frames() const { return frames_; }
    uint32_t samplesPerFrame() const { return format_ ? format_->samples : 0; }

    struct Facts {
        const char* encoderName = nullptr; // up to 9 characters, e.g. "LAME3.100"
        uint32_t encoderDelay = 0; // samples before the first one of the sound
        uint64_t decodedSamples = 0; // samples per channel the file must decode to
        uint32_t sourceRate = 0; // the input's sample rate
    };
    // The finished info frame, size() bytes; empty when the frames cannot
    // carry the facts (delay or padding beyond the tag's 12 bits, more
    // samples than the frames hold, no frame at all).
    std::vector<uint8_t> build(const Facts& facts) const;

    // CRC-16 (polynomial 0x8005, reflected, starting at 0) as the tag uses it.
    static uint16_t crc16(const uint8_t* data, size_t n, uint16_t crc = 0);

private:
    // Position of frame `index` in the file, from the sampled positions (in
    // between, as if all frames there had the same length).
    double framePosition(double index) const;

    std::optional<Mp3FrameHeader> format_;
    uint8_t header_[4] = {};
    uint32_t size_ = 0;
    uint64_t frames_ = 0;
    uint64_t audioBytes_ = 0;
    uint16_t musicCrc_ = 0;
    // File positions of every step_-th frame, for the seek table; thinned
    // out as the file grows so that it stays small.
    std::vector<uint64_t> positions_;
    uint64_t step_ = 1;
};
