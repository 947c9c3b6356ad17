#pragma once
#include <QByteArray>
#include <QString>

// Standard input ("-" as FILE) kept in a temporary file that has no name in
// any folder, so the decoder reads it like any file: an MP4 whose index
// comes last, an engine that reads its sound twice. Nothing is left behind,
// however the program ends.
class StandardInputCopy {
public:
    StandardInputCopy() = default;
    ~StandardInputCopy();
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;

    // Reads standard input to its end into the system's temporary folder.
    // `interrupted` is asked whenever a read is cut short by a signal.
    bool take(bool (*interrupted)(), QString& error);
    // A path that opens the copy (valid while this object lives).
    QByteArray path() const;

private:
    int fd_ = -1;
};
