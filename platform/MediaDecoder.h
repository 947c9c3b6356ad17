#pragma once
#include "platform/MediaTags.h"
#include "platform/Status.h"
#include "platform/WaveFormat.h"

#include <cstdint>
#include <memory>
#include <string>

// Decodes the primary audio track of a media file into interleaved PCM at the
// track's own sample rate: unsigned 8-bit when the source is 8-bit PCM, signed
// 16-bit little-endian otherwise; one or two channels (more are mixed down to
// stereo).
//
// Synchronous: fill() decodes until the block is ready, so filling the block
// is also the wait for it. Not thread-safe; use one decoder per thread.
class MediaDecoder {
public:
    static constexpr int kBlockBytes = kPcmBlockBytes;

    enum class Fill {
        Block,  // `filled` bytes (1..kBlockBytes) are valid; fewer than a whole block only at the end
        End,    // no more sound; nothing filled
        Failed, // the track cannot be read any further; nothing filled
    };

    MediaDecoder();
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // Opens the file's primary audio track. Fails, with the system's or
    // FFmpeg's reason, when the path is not a readable regular file, has no
    // decodable audio track, or its format is unusable. Closes whatever was
    // open before.
    Status open(const std::string& path);
    bool isOpen() const;

    // The PCM format fill() delivers; valid after a successful open().
    const WAVEFORMATEX& format() const { return format_; }

    // Fills `block` (kBlockBytes bytes, owned by the caller) with the next PCM.
    // Bytes past `filled` are left untouched.
    Fill fill(uint8_t* block, int& filled);

    // Why the last fill() was Failed, or why the sound ended early, in
    // FFmpeg's words.
    std::string failure() const;

    // The file's tags and front cover (JPEG or PNG), valid after a successful
    // open(). Whatever cannot be read cleanly is left out: text that is not
    // UTF-8 is repaired; a picture that is neither JPEG nor PNG, whose size
    // FFmpeg cannot read, or too large for a FLAC picture block, is dropped.
    // Never fails.
    MediaTags tags() const;

    // How far into the file reading has come, 0 ... 1 (0 when unknown); for
    // progress displays only.
    double readFraction() const;

    // Back to the start of the track, for a second pass over the sound.
    // False (and closed) if the file can no longer be opened the same way.
    bool rewind();

    void close();

private:
    struct State;
    std::unique_ptr<State> s_;
    WAVEFORMATEX format_{};
    std::string path_;
};
