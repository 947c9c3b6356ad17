// Whole load of a media file (decode, chunks, thumbnails) against the ffmpeg
// tool decoding the same file to 16-bit PCM, side by side in one run.
//
//   bench_load FILE [ROUNDS]
//
// Prints the best time of each over the rounds, their ratio, and the peak
// memory of the load per minute of sound.
#include "sound/chunks/CMusicStream.h"
#include "sound/session/LoadWorker.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern char** environ;

namespace {

// Builds the chunk list the way the main window does.
class ChunkTarget : public LoadTarget {
public:
    ChunkList chunks;
    WAVEFORMATEX format{};
    uint32_t playbackRate = 0;
    int selectionEnd = 0;   // the last chunk, as the load marks it

    void setStreamFormat(const WAVEFORMATEX& f) override { format = f; }
    void setPlaybackSampleRate(uint32_t rate) override { playbackRate = rate; }
    void appendChunk(const uint8_t* block) override
    {
        const int index = chunks.count();
        chunks.append(std::make_unique<CMusicStream>(index, block, format));
        selectionEnd = index;
    }
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuSeconds(const rusage& ru)
{
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double selfCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return cpuSeconds(ru);
}

struct Timing {
    double wall = -1;
    double cpu = -1;
};

Timing timeFfmpeg(const std::string& path)
{
    const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error", "-i", path.c_str(), "-f", "s16le", "-y", "/dev/null", nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return {};
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {seconds(start), cpuSeconds(ru)};
}

long maxRssKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // A load stopped after its first block brings in the libraries' code and
    // the decoder's own buffers, so the figure below is the sound's cost.
    {
        std::stop_source closing;
        closing.request_stop();
        ChunkTarget warmUp;
        if (!loadMultimedia(path, warmUp, closing.get_token())) {
            std::fprintf(stderr, "load failed on %s\n", path.c_str());
            return 1;
        }
    }
    const long baseKiB = maxRssKiB();
    double bestOurs = 1e9, bestTool = 1e9, bestOursCpu = 1e9, bestToolCpu = 1e9;
    long chunkCount = 0;
    WAVEFORMATEX format{};
    long peakKiB = 0;
    for (int r = 0; r < rounds; ++r) {
        const Timing tool = timeFfmpeg(path);
        if (tool.wall < 0) {
            std::fprintf(stderr, "the ffmpeg tool failed on %s\n", path.c_str());
            return 1;
        }
        bestTool = std::min(bestTool, tool.wall);
        bestToolCpu = std::min(bestToolCpu, tool.cpu);

        const std::stop_token closing;
        auto target = std::make_unique<ChunkTarget>();
        const double cpuStart = selfCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool done = loadMultimedia(path, *target, closing);
        const double ours = seconds(start);
        const double oursCpu = selfCpuSeconds() - cpuStart;
        if (!done) {
            std::fprintf(stderr, "load failed on %s\n", path.c_str());
            return 1;
        }
        bestOurs = std::min(bestOurs, ours);
        bestOursCpu = std::min(bestOursCpu, oursCpu);
        chunkCount = target->chunks.count();
        format = target->format;
        peakKiB = std::max(peakKiB, maxRssKiB());
        std::printf("round %d: ffmpeg %.3f s (cpu %.3f s), load %.3f s (cpu %.3f s)\n", r + 1, tool.wall, tool.cpu, ours,
                    oursCpu);
        // Free the chunks outside the timed part, as the main window does later,
        // and hand the memory back so that every round pays for fresh pages
        // like the first load of a session.
        target.reset();
        malloc_trim(0);
    }

    const double minutes = format.nAvgBytesPerSec
        ? static_cast<double>(chunkCount) * CMusicStream::kBlockBytes / format.nAvgBytesPerSec / 60.0
        : 0.0;
    const double mib = 1024.0;
    const double chunkBytes = static_cast<double>(chunkCount) * (CMusicStream::kBlockBytes + sizeof(CMusicStream));
    std::printf("file: %s\n", path.c_str());
    std::printf("sound: %.2f min, %u Hz, %u ch, %u-bit, %ld chunks\n", minutes, format.nSamplesPerSec,
                format.nChannels, format.wBitsPerSample, chunkCount);
    std::printf("time (best of %d): ffmpeg %.3f s, load %.3f s, ratio %.2f x (target <= 1.25)\n", rounds, bestTool,
                bestOurs, bestOurs / bestTool);
    std::printf("cpu time (best of %d): ffmpeg %.3f s, load %.3f s, ratio %.2f x\n", rounds, bestToolCpu, bestOursCpu,
                bestOursCpu / bestToolCpu);
    if (minutes > 0) {
        std::printf("peak memory: %.1f MiB (after start-up and a one-block load %.1f MiB); per minute of sound: %.2f MiB above start-up, "
                    "%.2f MiB all in (target <= 11)\n",
                    peakKiB / mib, baseKiB / mib, (peakKiB - baseKiB) / mib / minutes, peakKiB / mib / minutes);
        std::printf("counted chunk memory: %.2f MiB per minute\n", chunkBytes / (1024.0 * 1024.0) / minutes);
    }
    // Last line for bench/run's table: ours, tool, tool's time, and the
    // sound's own memory per minute (peak above start-up).
    std::printf("result\t%.3f\tffmpeg\t%.3f\t%.2f\n", bestOurs, bestTool,
                minutes > 0 ? (peakKiB - baseKiB) / mib / minutes : 0.0);
    return 0;
}
