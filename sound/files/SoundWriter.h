#pragma once
#include "sound/files/SoundFile.h"
#include "platform/MediaTags.h"
#include "platform/WaveFormat.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// One sound file being saved, whatever its type. Every type shares the same
// atomic save: the file is written under a temporary name beside the target
// and takes the target's name only when finish() succeeds; a writer released
// without a successful finish leaves no file behind and an existing file
// untouched. The path "-" is standard output (see SoundFile.h): written in
// order, so whatever a type would patch at the start once the length is known
// stays as it was first written.
class SoundWriter {
public:
    virtual ~SoundWriter() = default;
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // Starts the encoder for a 16-bit format of one or two channels, then
    // creates the (temporary) output file.
    virtual bool open(const WAVEFORMATEX& format) = 0;
    // Takes n bytes of 16-bit little-endian samples, interleaved as in the
    // stream and continuous across calls.
    virtual bool encode(const uint8_t* bytes, size_t n) = 0;
    // Encodes what is gathered (a trailing partial sample is dropped), ends
    // the stream and puts the file in place.
    virtual bool finish() = 0;
    // Stops the encoder and discards an unfinished file. Idempotent.
    virtual void release() = 0;

    // Title, artist, ... and cover for the file; before open(). By default
    // they go ahead of the encoded stream as an ID3v2 tag (MP3 has no
    // container of its own); a type with a container keeps them there.
    virtual void setTags(const MediaTags& tags);

    // Why the last step failed, for a message or the log; may be empty.
    const QString& errorString() const { return error_; }

protected:
    explicit SoundWriter(const QString& path) : file_(path) {}

    // Creates the temporary file and writes the tag that goes ahead.
    bool createFile();
    // Puts the complete temporary file in place of the target.
    bool commitFile();
    // Throws the temporary file away; the target stays as it was.
    void discardFile();
    // Records a failure (logged once, with the target's name) and returns false.
    bool fail(const QString& reason);

    SoundFile file_;
    QString error_;
    QByteArray leadIn_;  // bytes ahead of the encoded stream
};
