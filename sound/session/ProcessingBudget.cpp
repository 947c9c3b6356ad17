#include "sound/session/ProcessingBudget.h"

#include "sound/files/WavHeader.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
// What the library's tail can add beyond the tempo factor.
constexpr uint64_t kTailBytes = 64 * 1024;
// Memory a run takes besides the result: the library, the sample buffer and
// stream buffers, and the heap a worker thread reserves.
constexpr uint64_t kRunBytes = 64ull * 1024 * 1024;
// The finer engine's windows, analysis and resampler tables: up to about
// 13 MB for stereo at 192 kHz (it holds no more for a longer range).
constexpr uint64_t kFinerEngineBytes = 32ull * 1024 * 1024;

std::mutex probeLock;
std::function<ProcessingRoom(const QString&)> probe;

QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096);
}

// "MemAvailable:   123456 kB" in /proc/meminfo.
uint64_t availableMemory()
{
    const QByteArray info = readSmallFile(QStringLiteral("/proc/meminfo"));
    for (const QByteArray& line : info.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        bool ok = false;
        const uint64_t kb = line.mid(13).trimmed().split(' ').value(0).toULongLong(&ok);
        return ok ? kb * 1024 : kUnlimited;
    }
    return kUnlimited;
}

// The tightest memory.max - memory.current of this process's cgroup (v2) and
// the groups above it.
uint64_t cgroupRoom()
{
    QByteArray path;
    for (const QByteArray& line : readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        if (line.startsWith("0::"))
            path = line.mid(3).trimmed();
    }
    if (path.isEmpty())
        return kUnlimited;
    uint64_t room = kUnlimited;
    for (;;) {
        const QString dir = QStringLiteral("/sys/fs/cgroup") + QString::fromLocal8Bit(path == "/" ? QByteArray() : path);
        const QByteArray max = readSmallFile(dir + QStringLiteral("/memory.max")).trimmed();
        bool okMax = false, okCurrent = false;
        const uint64_t limit = max.toULongLong(&okMax);
        const uint64_t current = readSmallFile(dir + QStringLiteral("/memory.current")).trimmed().toULongLong(&okCurrent);
        if (okMax && okCurrent)
            room = std::min(room, limit > current ? limit - current : 0);
        const qsizetype slash = path.lastIndexOf('/');
        if (path == "/" || slash < 0)
            break;
        path = slash == 0 ? QByteArray("/") : path.left(slash);
    }
    return room;
}

// RLIMIT_AS less the address space already in use.
uint64_t addressSpaceRoom()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    bool ok = false;
    const uint64_t pages = readSmallFile(QStringLiteral("/proc/self/statm")).split(' ').value(0).toULongLong(&ok);
    if (!ok)
        return kUnlimited;
    const uint64_t used = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t max = static_cast<uint64_t>(limit.rlim_cur);
    return max > used ? max - used : 0;
}

uint64_t freeDisk(const QString& folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return kUnlimited;   // the run will say what is wrong with the folder
    return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

} // namespace

uint64_t estimatedResultBytes(uint64_t rangeBytes, const Stretch& amounts)
{
    // rangeBytes x 100 / percent without overflow; a step of 10 percent is
    // the same as the factor 10 / (10 + step).
    const uint64_t divisor = static_cast<uint64_t>(std::max(1, amounts.speedPercent()));
    const uint64_t plain = rangeBytes / divisor * 100 + rangeBytes % divisor * 100 / divisor;
    return plain + plain / 32 + kTailBytes;
}

uint64_t estimatedResultBytes(uint64_t rangeBytes, int tempoStep)
{
    return estimatedResultBytes(rangeBytes, Stretch{tempoStep});
}

uint64_t largestRangeBytes(const Stretch& amounts)
{
    uint64_t low = 0, high = WavHeader::kMaxDataLength;
    while (low < high) {
        const uint64_t mid = low + (high - low + 1) / 2;
        if (estimatedResultBytes(mid, amounts) <= WavHeader::kMaxDataLength)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

uint64_t engineBytes(StretchEngine engine)
{
    switch (engine) {
    case StretchEngine::Standard:
        return 0;   // SoundTouch's few buffers are within the run's share
    case StretchEngine::Finer:
    case StretchEngine::FinerFormants:
        return kFinerEngineBytes;
    }
    return kFinerEngineBytes;
}

uint64_t largestRangeBytes(int tempoStep)
{
    return largestRangeBytes(Stretch{tempoStep});
}

ProcessingFit processingFit(uint64_t rangeBytes, const Stretch& amounts, const ProcessingRoom& room,
                            StretchEngine engine, int engines)
{
    const uint64_t result = estimatedResultBytes(rangeBytes, amounts);
    if (rangeBytes > WavHeader::kMaxDataLength || result > WavHeader::kMaxDataLength)
        return ProcessingFit::BeyondWavLimit;
    // Both files are on disk at the end of the run.
    if (rangeBytes + result + 2 * WavHeader::kSize > room.disk)
        return ProcessingFit::BeyondDisk;
    // The result is read into fresh memory while the range still holds its samples.
    // Every segment's thread has an engine of its own.
    const uint64_t engineMemory = engineBytes(engine) * static_cast<uint64_t>(std::max(engines, 1));
    if (result + kRunBytes + engineMemory > room.memory)
        return ProcessingFit::BeyondMemory;
    return ProcessingFit::Fits;
}

ProcessingFit processingFit(uint64_t rangeBytes, int tempoStep, const ProcessingRoom& room)
{
    return processingFit(rangeBytes, Stretch{tempoStep}, room);
}

ProcessingRoom availableRoom(const QString& folder)
{
    {
        std::lock_guard<std::mutex> guard(probeLock);
        if (probe)
            return probe(folder);
    }
    ProcessingRoom room;
    room.memory = std::min({availableMemory(), cgroupRoom(), addressSpaceRoom()});
    room.disk = freeDisk(folder);
    return room;
}

void setRoomProbeForTesting(std::function<ProcessingRoom(const QString&)> p)
{
    std::lock_guard<std::mutex> guard(probeLock);
    probe = std::move(p);
}

const char* describe(ProcessingFit fit)
{
    switch (fit) {
    case ProcessingFit::Fits:
        return "fits";
    case ProcessingFit::BeyondWavLimit:
        return "result beyond the WAV data limit";
    case ProcessingFit::BeyondDisk:
        return "result beyond the free space of the temporary folder";
    case ProcessingFit::BeyondMemory:
        return "result beyond the memory the program can get";
    }
    return "?";
}
