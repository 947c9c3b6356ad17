// Tempo +3 / pitch +2 over a 10-minute 44.1 kHz stereo range through
// runProcessing, side by side with soundstretch on the same sound; then how
// the joins of a run on two cores sound, for a sweep and music on both
// engines (skipped with --no-joins).
//   bench_process [rounds] [--no-joins]
#include "sound/parallel/JoinedResult.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/parallel/SegmentedRun.h"
#include "sound/path/Stretcher.h"
#include "sound/files/WavHeader.h"
#include "bench/BenchSupport.h"
#include "tests/support/JoinMeasures.h"

#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kSeconds = 600;

std::vector<uint8_t> makeSound()
{
    return bench::makeMusicLikeSound(kRate, kSeconds);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::cpuSeconds;
using bench::median;

// `in` stretched on `threads` cores and read back joined, with where its
// joins lie (output frames); empty when the run fails.
std::vector<int16_t> stretchJoined(const std::string& in, const std::string& out, StretchEngine engine, int threads,
                                   std::vector<int64_t>& joinsAt)
{
    const ChainFactory chain = [engine](FrameFormat format) {
        std::vector<std::unique_ptr<SoundStage>> stages;
        stages.push_back(makeStretcher(engine, StretchMode::Offline, format, Stretch{3, 2}));
        return stages;
    };
    SegmentedOutcome run = runSegments(in, out, chain, threads, {});
    if (run.kind != SegmentedOutcome::Done)
        return {};
    joinsAt.clear();
    for (size_t k = 1; k < run.plan.segments.size(); ++k)
        joinsAt.push_back(run.plan.segments[k].outFirst);
    JoinedResult result(out, run.plan, std::move(run.edges));
    std::string bytes(result.length(), '\0');
    bytes.resize(result.readBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    return joins::fromBytes(bytes.data(), bytes.size());
}

// One line on the joins of a run on two cores against one run on one: the
// short-time spectrum's change from frame to frame and its distance from
// the one run's, at the joins against the spread elsewhere, and the largest
// sample-to-sample step near a join over the largest elsewhere. (Up to the
// first join both runs are the same sound: the distance's median is 0.)
bool measureJoins(const char* sound, const std::vector<int16_t>& pcm, StretchEngine engine, const QString& dir)
{
    const std::string in = dir.toStdString() + "/joins-in.wav";
    if (!bench::writeWav(in, joins::toBytes(pcm), makePcmFormat(2, kRate, 16)))
        return false;
    std::vector<int64_t> at, none;
    const std::vector<int16_t> one = stretchJoined(in, dir.toStdString() + "/joins-one.wav", engine, 1, none);
    const std::vector<int16_t> many = stretchJoined(in, dir.toStdString() + "/joins-many.wav", engine, 2, at);
    if (one.empty() || many.empty() || at.empty())
        return false;
    const auto s = joins::shortTimeSpectra(many, 2, kRate);
    const auto o = joins::shortTimeSpectra(one, 2, kRate);
    const joins::SpectralJoins change = joins::spectralJoins(joins::spectralChanges(s), s, 2, kRate, at);
    const joins::SpectralJoins apart = joins::spectralJoins(joins::spectralDifferences(s, o), s, 1, kRate, at);
    const std::vector<size_t> stepsAt(at.begin(), at.end());
    const joins::JoinSteps steps = joins::joinSteps(many, 2, kRate, stepsAt);
    std::printf("joins %-5s %-8s %4.0f s, %zu join%s on 2 cores: spectrum change at the joins %.2f dB (elsewhere "
                "median %.2f, 99%% %.2f, largest %.2f); from one run %.2f dB (elsewhere median %.2f, 99%% %.2f, "
                "largest %.2f); largest step near a join / elsewhere %.2f\n",
                sound, engine == StretchEngine::Standard ? "standard" : "finer",
                static_cast<double>(pcm.size()) / 2 / kRate, at.size(), at.size() == 1 ? "" : "s", change.atJoins,
                change.median, change.p99, change.largest, apart.atJoins, apart.median, apart.p99, apart.largest,
                steps.worstRatio);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool withJoins = !(argc > 2 && std::string_view(argv[2]) == "--no-joins");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const WAVEFORMATEX format = makePcmFormat(2, kRate, 16);
    const std::vector<uint8_t> pcm = makeSound();

    // The same sound as a WAV file for soundstretch, whole chunks as the range holds.
    ChunkList chunks;
    const size_t block = CMusicStream::kBlockBytes;
    for (size_t at = 0; at < pcm.size(); at += block) {
        std::vector<uint8_t> b(block, 0);
        std::copy_n(pcm.begin() + long(at), std::min(block, pcm.size() - at), b.begin());
        const int index = chunks.count();
        chunks.append(std::make_unique<CMusicStream>(index, b.data(), format));
    }
    const std::string inPath = dir.filePath("in.wav").toStdString();
    const std::string outPath = dir.filePath("out.wav").toStdString();
    {
        WavHeader h = WavHeader::pcm(2, kRate, 16);
        h.setDataLength(uint32_t(chunks.count()) * uint32_t(block));
        const auto head = h.bytes();
        std::FILE* f = std::fopen(inPath.c_str(), "wb");
        if (!f)
            return 1;
        std::fwrite(head.data(), 1, head.size(), f);
        for (const auto& c : chunks)
            std::fwrite(c->loadedSamples(), 1, block, f);
        std::fclose(f);
    }

    ProcessingJob job;
    job.sound = SoundRange{&chunks, format, ChunkRange{0, chunks.count() - 1}};
    job.amounts = Stretch{3, 2};
    job.tempFolder = dir.path();

    const std::string command = "soundstretch '" + inPath + "' '" + outPath + "' -tempo=30 -pitch=2 >/dev/null 2>&1";
    // Wall-clock time and CPU time: the machines are shared, and CPU time is
    // the steadier figure when other work competes for the cores.
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpuSeconds(RUSAGE_SELF);
        if (runProcessing(job, {}) != ProcessingResult::Done) {
            std::fprintf(stderr, "processing failed\n");
            return 1;
        }
        ours.push_back(seconds(t0));
        oursCpu.push_back(cpuSeconds(RUSAGE_SELF) - c0);
        t0 = std::chrono::steady_clock::now();
        c0 = cpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "soundstretch failed\n");
            return 1;
        }
        theirs.push_back(seconds(t0));
        theirsCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - c0);
        std::printf("round %d: runProcessing %.3f s (cpu %.3f s), soundstretch %.3f s (cpu %.3f s)\n", r + 1, ours.back(),
                    oursCpu.back(), theirs.back(), theirsCpu.back());
    }
    size_t resultBytes = 0;
    for (const auto& c : chunks) {
        std::lock_guard<std::mutex> guard(c->lock());
        resultBytes += size_t(c->workingSize());
    }
    std::printf("range %d chunks, %.1f MB in, %.1f MB out\n", chunks.count(), chunks.count() * block / 1e6, resultBytes / 1e6);
    std::printf("median wall: runProcessing %.3f s, soundstretch %.3f s, ratio %.3f (target <= 1.15)\n",
                median(ours), median(theirs), median(ours) / median(theirs));
    std::printf("median cpu:  runProcessing %.3f s, soundstretch %.3f s, ratio %.3f\n", median(oursCpu),
                median(theirsCpu), median(oursCpu) / median(theirsCpu));
    if (withJoins) {
        // Within the spread: the joins' figure no larger than the largest elsewhere.
        for (StretchEngine engine : {StretchEngine::Standard, StretchEngine::Finer}) {
            if (!measureJoins("sweep", joins::sweep(kRate, 2, 30.0), engine, dir.path())
                || !measureJoins("music", joins::music(kRate, 2, 30.0), engine, dir.path())) {
                std::fprintf(stderr, "a run for the joins failed\n");
                return 1;
            }
        }
    }
    // Last line for bench/run's table: ours, tool, tool's time, MiB per minute.
    std::printf("result\t%.3f\tsoundstretch\t%.3f\t-\n", median(ours), median(theirs));
    return 0;
}
