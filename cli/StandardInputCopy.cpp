/*
 * Copies standard input into an unlinked temporary file and offers it by a path through its
 * descriptor. A successful take() has to come before path(), and the destructor's close frees the
 * data.
 */
#include "cli/StandardInputCopy.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

QString reasonOf(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

} // namespace

StandardInputCopy::~StandardInputCopy()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool StandardInputCopy::take(bool (*interrupted)(), QString& error)
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    QByteArray name = folder + "/.zel-stdin-XXXXXX";
    // mkstemp() writes the chosen name over the X's, so the buffer must be writable; unlink() then
    // needs that final name.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = QStringLiteral("cannot keep it in %1: %2").arg(QDir::tempPath(), reasonOf(errno));
        return false;
    }
    // Gone from the folder at once; the open file lives on until closed.
    ::unlink(name.constData());

    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            // A signal that is no interruption only restarts the read.
            if (errno == EINTR && !(interrupted && interrupted()))
                continue;
            error = errno == EINTR ? QStringLiteral("interrupted") : QStringLiteral("cannot read it: ") + reasonOf(errno);
            return false;
        }
        // A write may take fewer bytes than asked: if 40000 of 65536 go through, the next turn
        // writes the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(fd_, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            // A write of 0 sets no errno, so EIO stands in as the reason.
            if (put <= 0) {
                error = QStringLiteral("cannot keep it in %1: %2").arg(QDir::tempPath(), reasonOf(put < 0 ? errno : EIO));
                return false;
            }
            done += put;
        }
    }
}

QByteArray StandardInputCopy::path() const
{
    // Opening this path on Linux starts at offset 0, although fd_ itself stands at the end after
    // the copy.
    return "/proc/self/fd/" + QByteArray::number(fd_);
}
