#include "sound/base/FileIdentity.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kPart = 1024 * 1024;

QString failed(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return {};
}

} // namespace

QString fileIdentity(const QByteArray& nativePath, QString* reason)
{
    // By its bytes: the name need not be UTF-8. Non-blocking, so that a FIFO
    // put in the file's place cannot hang the open.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(reason, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(reason, QStringLiteral("not a regular file"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(reason, file.errorString());
    }
    const qint64 size = st.st_size;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The two ends of the file: where tags and headers differ between two
    // recordings of the same length. A small file is read once.
    const QByteArray head = file.read(kPart);
    if (head.size() != std::min(size, kPart))
        return failed(reason, QStringLiteral("cannot read its beginning"));
    hash.addData(head);
    if (size > kPart) {
        const qint64 from = std::max(kPart, size - kPart);
        if (!file.seek(from))
            return failed(reason, file.errorString());
        const QByteArray tail = file.read(size - from);
        if (tail.size() != size - from)
            return failed(reason, QStringLiteral("cannot read its end"));
        hash.addData(tail);
    }
    return QString::number(size) + QLatin1Char('-') + QString::fromLatin1(hash.result().toHex());
}
