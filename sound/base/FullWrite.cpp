/*
 * Repeats write() or pwrite() until the whole block is out; a size of 0 succeeds without a call.
 */
#include "sound/base/FullWrite.h"

#include <unistd.h>

#include <cerrno>

bool writeFully(int fd, const void* bytes, size_t size, int64_t offset)
{
    const auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t done = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write of 0 bytes does not set errno, so a value is supplied for the caller.
            if (done == 0)
                errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<size_t>(done);
        if (offset >= 0)
            offset += done;
    }
    return true;
}
