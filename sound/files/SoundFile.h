#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// The bytes of a sound file being saved, gathered in a buffer of its own.
//
// A path names a file that is written under a temporary name beside it, of
// its own for every SoundFile, and takes its name only on commit(): until
// then the target (or the file a link there points to) is untouched, and a
// SoundFile discarded or destroyed without a commit leaves nothing behind.
// The path is taken byte for byte (see FileNameBytes.h), so a name that is
// not UTF-8 keeps its bytes.
//
// The path "-" is standard output instead: written in order, never sought
// back, nothing to rename or remove.
//
// Every failure keeps the system's reason ("No space left on device"); after
// one, every later call fails with the same reason.
class SoundFile {
public:
    explicit SoundFile(const QString& path);
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    static QString standardOutputPath() { return QStringLiteral("-"); }

    bool open();
    bool isOpen() const { return fd_ >= 0; }
    // Standard output: positions only move forward.
    bool isSequential() const { return toStandardOutput_; }

    // What is written so far stays ahead of position 0 (a tag the encoder
    // knows nothing of): pos(), size() and seek() count from its end.
    void markOrigin();

    // All n bytes, or -1.
    qint64 write(const char* data, qint64 n);
    bool seek(qint64 position);
    qint64 pos() const;
    qint64 size() const;

    // Writes what is buffered and puts the file in place.
    bool commit();
    // Throws an uncommitted file away. Idempotent.
    void discard();

    QString errorString() const { return error_; }
    // The system's error number of the failure, 0 while there is none.
    int errorNumber() const { return errorNumber_; }
    QString fileName() const { return path_; }

private:
    bool flush();
    bool fail(int error, const QString& what = {});

    QString path_;
    bool toStandardOutput_;
    QByteArray target_;  // the name the file takes on commit
    QByteArray temp_;
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t buffered_ = 0;
    qint64 at_ = 0;      // file offset where the buffer starts
    qint64 end_ = 0;     // the file's size as written so far
    qint64 origin_ = 0;
    QString error_;
    int errorNumber_ = 0;
};
