/*
 * Maps one stretch of memory for a whole result, lets writers fill it and hands it out as slices
 * that keep it alive. The order is create, write, finish, slice, release. Each page counts the
 * slices touching it; when a count reaches zero the page joins a pending run, which goes back to
 * the system in one call.
 */
#include "sound/chunks/ResultMemory.h"

#include "sound/base/FullWrite.h"

#include "platform/LogCategories.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::shared_ptr<ResultMemory> ResultMemory::create(uint64_t size, Backing backing)
{
    std::shared_ptr<ResultMemory> memory(new ResultMemory);
    const long page = ::sysconf(_SC_PAGESIZE);
    memory->page_ = page > 0 ? static_cast<size_t>(page) : 4096;
    // Rounded up to whole pages, with 4096-byte pages 5000 bytes take 2. At least one, because
    // mmap refuses a length of zero.
    const uint64_t pages = std::max<uint64_t>((size + memory->page_ - 1) / memory->page_, 1);
    if (pages > SIZE_MAX / memory->page_)
        return nullptr;
    const size_t length = static_cast<size_t>(pages) * memory->page_;

    if (backing == Backing::MemoryFile)
        memory->fd_ = ::memfd_create("zel-result", MFD_CLOEXEC);
    // A new memory file is empty, and touching a mapping past its file's end raises SIGBUS. If it
    // cannot be sized, anonymous memory takes over.
    if (memory->fd_ >= 0 && ::ftruncate(memory->fd_, static_cast<off_t>(length)) != 0) {
        ::close(memory->fd_);
        memory->fd_ = -1;
    }
    void* base = memory->fd_ >= 0 ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memory->fd_, 0)
                                  : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        qCWarning(lcProcessing) << "no memory for a result of" << size << "bytes:" << std::strerror(errno);
        return nullptr;
    }
    memory->base_ = static_cast<uint8_t*>(base);
    memory->mapped_ = length;
    // Remembered separately, since finish() resets fd_ while freePending() still has to know the
    // kind of mapping.
    memory->inFile_ = memory->fd_ >= 0;
    memory->size_ = size;
    memory->users_.assign(static_cast<size_t>(pages), 0);
    return memory;
}

ResultMemory::~ResultMemory()
{
    if (base_)
        ::munmap(base_, mapped_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool ResultMemory::write(uint64_t offset, const uint8_t* bytes, size_t size)
{
    // Compared by subtraction, so that a huge size cannot wrap offset + size around and pass.
    if (offset > size_ || size > size_ - offset) {
        errno = EINVAL;
        return false;
    }
    if (fd_ < 0) {
        std::memcpy(base_ + offset, bytes, size);
        return true;
    }
    return writeFully(fd_, bytes, size, static_cast<int64_t>(offset));
}

void ResultMemory::finish()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::pair<size_t, size_t> ResultMemory::pagesOf(uint64_t offset, size_t size) const
{
    // Without this, offset + size - 1 would wrap at offset 0. Otherwise, with 4096-byte pages, 200
    // bytes at 4000 touch pages 0 and 1, giving {0, 2}.
    if (size == 0)
        return {0, 0};
    return {static_cast<size_t>(offset / page_), static_cast<size_t>((offset + size - 1) / page_ + 1)};
}

SampleBytes ResultMemory::slice(uint64_t offset, size_t size)
{
    if (offset > size_ || size > size_ - offset)
        return {};
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto [first, end] = pagesOf(offset, size);
        for (size_t p = first; p < end; ++p)
            ++users_[p];
    }
    return SampleBytes(shared_from_this(), offset, size);
}

void ResultMemory::release(uint64_t offset, size_t size) noexcept
{
    // 256 KB at a time: one call per few chunks rather than one per chunk.
    constexpr size_t kRunPages = 64;
    std::lock_guard<std::mutex> guard(lock_);
    const auto [first, end] = pagesOf(offset, size);
    for (size_t p = first; p < end; ++p) {
        if (--users_[p] != 0)
            continue;
        // A gap or a full run sends the pending pages off and starts a new run at p. The last run
        // stays pending until a later release or the destructor.
        if (p != pendingEnd_ || pendingEnd_ - pendingFirst_ >= kRunPages) {
            freePending();
            pendingFirst_ = p;
        }
        pendingEnd_ = p + 1;
    }
}

void ResultMemory::freePending() noexcept
{
    // Called with lock_ held. MADV_DONTNEED on a shared file mapping would leave the pages in the
    // file; MADV_REMOVE frees them there.
    if (pendingFirst_ < pendingEnd_)
        ::madvise(base_ + pendingFirst_ * page_, (pendingEnd_ - pendingFirst_) * page_, inFile_ ? MADV_REMOVE : MADV_DONTNEED);
    pendingFirst_ = pendingEnd_ = 0;
}

size_t ResultMemory::heldPages() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count_if(users_.begin(), users_.end(), [](uint32_t n) { return n > 0; }));
}
