/*
 * Gathers written bytes in a buffer and sends them to a temporary file or to standard output. The
 * buffer stands for the bytes from at_ onwards, so the logical position is at_ + buffered_, less
 * origin_ for callers. open() picks the target and creates the temporary file beside it, flush()
 * moves the buffer out, and commit() renames. The first failure stays in error_ and blocks
 * writing, seeking and committing from then on.
 */
#include "sound/files/SoundFile.h"

#include "sound/base/FileNameBytes.h"
#include "sound/base/FullWrite.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// Room in a name for the temporary's dot and suffix: names stay within the
// usual 255 bytes.
constexpr qsizetype kTempBaseBytes = 200;

QByteArray randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray s(6, '\0');
    // The terminating zero is left out of the choice. Six of 62 characters make about 57 billion
    // suffixes, so a clash is rare.
    for (char& c : s)
        c = letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters - 1))];
    return s;
}

} // namespace

SoundFile::SoundFile(const QString& path) : path_(path), toStandardOutput_(path == standardOutputPath()) {}

SoundFile::~SoundFile()
{
    discard();
}

bool SoundFile::fail(int error, const QString& what)
{
    // The first failure is the cause; later ones are often its consequences and must not replace
    // it.
    if (error_.isEmpty()) {
        errorNumber_ = error;
        const QString reason = QString::fromStdString(std::generic_category().message(error));
        error_ = what.isEmpty() ? reason : what + QStringLiteral(": ") + reason;
    }
    return false;
}

bool SoundFile::open()
{
    if (fd_ >= 0 || !error_.isEmpty())
        return false;
    buffer_.resize(kBufferBytes);
    buffered_ = 0;
    at_ = end_ = origin_ = 0;
    if (toStandardOutput_) {
        fd_ = STDOUT_FILENO;
        return true;
    }

    target_ = fileNameBytes(path_);
    struct stat st{};
    // A link is followed: the file it points to is the one replaced.
    if (::lstat(target_.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath allocates its result, which is freed once target_ has its copy.
        if (char* real = ::realpath(target_.constData(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target_.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return fail(EISDIR, fileNameForDisplay(target_));
    // A rename needs rights on the folder only, so without this check a write-protected file would
    // be replaced.
    if (exists && ::access(target_.constData(), W_OK) != 0)
        return fail(errno, fileNameForDisplay(target_));

    const qsizetype slash = target_.lastIndexOf('/');
    // "song.mp3" gives ".", "/song.mp3" gives "/" and "/a/song.mp3" gives "/a". Staying in the
    // target's folder keeps the later rename within one file system.
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target_.left(slash);
    const QByteArray base = target_.mid(slash + 1).left(kTempBaseBytes);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const QByteArray name = folder + "/." + base + '.' + randomSuffix();
        // O_EXCL refuses a name that exists, so no other file is ever opened here. Only that
        // refusal leads to another suffix; other errors end the search.
        fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            temp_ = name;
        else if (errno != EEXIST)
            return fail(errno, QStringLiteral("cannot create a file in ") + fileNameForDisplay(folder));
    }
    if (fd_ < 0)
        return fail(EEXIST, QStringLiteral("cannot create a file in ") + fileNameForDisplay(folder));
    // A replaced file keeps its permissions.
    if (exists)
        ::fchmod(fd_, st.st_mode & 07777);
    return true;
}

void SoundFile::markOrigin()
{
    // With a tag of 1000 bytes still in the buffer, origin_ becomes 0 + 1000 and pos() returns 0
    // from here on.
    origin_ = at_ + static_cast<qint64>(buffered_);
}

qint64 SoundFile::write(const char* data, qint64 n)
{
    if (fd_ < 0 || !error_.isEmpty() || n < 0)
        return -1;
    const qint64 total = n;
    while (n > 0) {
        // A full buffer is written only when more bytes arrive, so data can wait here until the
        // next write, seek or commit.
        if (buffered_ == buffer_.size() && !flush())
            return -1;
        const size_t take = std::min(static_cast<size_t>(n), buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, take);
        buffered_ += take;
        data += take;
        n -= static_cast<qint64>(take);
    }
    return total;
}

bool SoundFile::flush()
{
    // seek() moves only at_, never the descriptor's own offset, so a file is written at an
    // explicit position.
    if (!writeFully(fd_, buffer_.data(), buffered_, toStandardOutput_ ? -1 : at_))
        return fail(errno);
    at_ += static_cast<qint64>(buffered_);
    // Going back to patch a header must not shrink the size: after 5000 bytes, a seek to 0 and 44
    // more, end_ stays 5000.
    end_ = std::max(end_, at_);
    buffered_ = 0;
    return true;
}

bool SoundFile::seek(qint64 position)
{
    if (fd_ < 0 || !error_.isEmpty() || position < 0)
        return false;
    if (toStandardOutput_)
        return fail(ESPIPE);
    // The buffered bytes belong at the old offset and must be out before at_ changes.
    if (!flush())
        return false;
    at_ = origin_ + position;
    return true;
}

qint64 SoundFile::pos() const
{
    return at_ + static_cast<qint64>(buffered_) - origin_;
}

qint64 SoundFile::size() const
{
    return std::max(end_, at_ + static_cast<qint64>(buffered_)) - origin_;
}

bool SoundFile::commit()
{
    if (fd_ < 0 || !error_.isEmpty()) {
        discard();
        return false;
    }
    if (!flush()) {
        discard();
        return false;
    }
    if (toStandardOutput_) {
        // Standard output is let go but not closed, since it belongs to the whole process.
        fd_ = -1;
        return true;
    }
    const int closed = ::close(fd_);
    // Forgotten even if close failed, so that discard() does not close a number that may by then
    // belong to another file.
    fd_ = -1;
    // Closing can report a write error that came late, so the target is replaced only after it
    // succeeds.
    if (closed != 0) {
        fail(errno);
        discard();
        return false;
    }
    if (::rename(temp_.constData(), target_.constData()) != 0) {
        fail(errno, QStringLiteral("cannot put %1 in place").arg(fileNameForDisplay(target_)));
        discard();
        return false;
    }
    // The temporary name no longer exists; emptying it leaves a later discard() nothing to remove.
    temp_.clear();
    return true;
}

void SoundFile::discard()
{
    if (fd_ >= 0 && !toStandardOutput_)
        ::close(fd_);
    fd_ = -1;
    buffered_ = 0;
    if (!temp_.isEmpty()) {
        ::unlink(temp_.constData());
        temp_.clear();
    }
}
