#pragma once
#include "platform/WaveFormat.h"

#include <QSaveFile>
#include <QString>
#include <cstddef>
#include <cstdint>

// One sound file being saved, whatever its type. Every type shares the same
// atomic save: the file is written under a temporary name beside the target
// and takes the target's name only when finish() succeeds; a writer released
// without a successful finish leaves no file behind and an existing file
// untouched.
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

    // Why the last step failed, for a message or the log; may be empty.
    const QString& errorString() const { return error_; }

protected:
    explicit SoundWriter(const QString& path) : file_(path) {}

    // Creates the temporary file.
    bool createFile();
    // Puts the complete temporary file in place of the target.
    bool commitFile();
    // Throws the temporary file away; the target stays as it was.
    void discardFile();
    // Records a failure (logged once, with the target's name) and returns false.
    bool fail(const QString& reason);

    QSaveFile file_;
    QString error_;
};
