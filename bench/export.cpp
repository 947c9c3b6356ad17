// MP3 export of a 10-minute 44.1 kHz stereo range held in memory as chunks,
// timed side by side with the lame command line on the same sound (as WAV),
// then the joins of the segmented file measured: how each was made, exact
// length, the signal-to-noise ratio in 50 ms windows against one encoder
// stream with the bit reservoir (and one without), and the largest
// sample-to-sample steps near the joins, for this sound, a sine sweep and
// something like music.
// Usage: bench_export [work folder] [rounds]
#include "sound/files/mp3/Mp3Writer.h"
#include "sound/session/SaveWorker.h"
#include "sound/base/SegmentPlan.h"
#include "sound/files/WavHeader.h"
#include "bench/BenchSupport.h"
#include "tests/support/JoinMeasures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 600;

// Music-like test sound: a few drifting partials per channel plus soft noise,
// so the encoder works as hard as on real recordings (a pure sine is too easy).
std::vector<uint8_t> makeSound()
{
    const size_t frames = static_cast<size_t>(kRate) * kSeconds;
    std::vector<uint8_t> pcm(frames * kChannels * 2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.25 * t);
        for (int c = 0; c < kChannels; ++c) {
            const double base = c == 0 ? 220.0 : 277.2;
            double v = 0;
            for (int k = 1; k <= 5; ++k)
                v += std::sin(2 * M_PI * base * k * (1 + 0.002 * std::sin(0.5 * t)) * t) / (k * 2.3);
            noise = noise * 1664525u + 1013904223u;
            v = env * v * 0.5 + (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.08;
            const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
            const size_t at = (i * kChannels + static_cast<size_t>(c)) * 2;
            pcm[at] = static_cast<uint8_t>(s & 0xFF);
            pcm[at + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
        }
    }
    return pcm;
}


double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::cpuSeconds;

// What an MP3 writer made of `pcm` (16-bit, interleaved).
struct Written {
    bool ok = false;
    bool segmented = false;
    std::vector<Mp3Writer::SegmentJoin> joins;
};

Written writeMp3(const QString& path, const std::vector<uint8_t>& pcm, const Mp3EncoderApi& encoder, unsigned threads)
{
    Written w;
    Mp3Writer writer(path, encoder, {threads, 0, {}});
    if (!writer.open(makePcmFormat(kChannels, kRate, 16)))
        return w;
    for (size_t at = 0; at < pcm.size(); at += 16384)
        if (!writer.encode(pcm.data() + at, std::min<size_t>(16384, pcm.size() - at)))
            return w;
    w.segmented = writer.segmented();
    w.ok = writer.finish();
    w.joins = writer.joins();
    return w;
}

// The joins of one sound: the segmented file against one stream with the
// reservoir (the file a single encoder writes) and one without it.
bool measureJoins(const char* name, const std::vector<int16_t>& source, const QString& dir)
{
    const std::vector<uint8_t> pcm = joins::toBytes(source);
    const QString seg = QDir(dir).filePath(QStringLiteral("%1-segments.mp3").arg(name));
    const QString plain = QDir(dir).filePath(QStringLiteral("%1-plain.mp3").arg(name));
    const QString one = QDir(dir).filePath(QStringLiteral("%1-one.mp3").arg(name));
    const joins::LameWithoutReservoir withoutReservoir;
    const Written segmented = writeMp3(seg, pcm, lameMp3Encoder(), static_cast<unsigned>(std::max(2, processingThreads())));
    if (!segmented.ok || !segmented.segmented || !writeMp3(plain, pcm, withoutReservoir, 1).ok
        || !writeMp3(one, pcm, lameMp3Encoder(), 1).ok) {
        std::fprintf(stderr, "%s: encoding failed\n", name);
        return false;
    }
    const std::vector<int16_t> a = joins::decodeWithFfmpeg(seg.toStdString());
    const std::vector<int16_t> b = joins::decodeWithFfmpeg(plain.toStdString());
    const std::vector<int16_t> c = joins::decodeWithFfmpeg(one.toStdString());
    const std::vector<double> snrA = joins::windowSnr(source, a, kChannels, kRate);
    const std::vector<double> snrOne = joins::windowSnr(source, c, kChannels, kRate);
    const joins::SnrComparison vsOne = joins::compareSnr(snrA, snrOne);
    const joins::SnrComparison vsPlain = joins::compareSnr(snrA, joins::windowSnr(source, b, kChannels, kRate));
    size_t measured = 0, worse = 0;
    for (size_t w = 0; w < snrA.size(); ++w)
        if (!std::isnan(snrA[w])) {
            ++measured;
            worse += snrOne[w] - snrA[w] > 1.0 ? 1 : 0;
        }
    // A join sits where its first frame of the later segment begins to sound.
    std::vector<size_t> at;
    int kinds[4] = {};
    for (const Mp3Writer::SegmentJoin& j : segmented.joins) {
        at.push_back(j.frame * 1152 - 576);
        ++kinds[static_cast<int>(j.kind)];
    }
    const joins::JoinSteps steps = joins::joinSteps(a, kChannels, kRate, at);
    const joins::JoinSteps stepsOne = joins::joinSteps(c, kChannels, kRate, at);
    const char* length =
        a.size() == source.size() && b.size() == source.size() && c.size() == source.size() ? "exact" : "WRONG LENGTH";
    std::printf("joins %-6s %5.0f s, %3zu joins (identical %d, fits %d, shifted %d, without reservoir %d), decoded %s\n",
                name, static_cast<double>(source.size()) / kChannels / kRate, at.size(), kinds[0], kinds[1], kinds[2],
                kinds[3], length);
    std::printf("joins %-6s SNR per 50 ms window against one stream with the reservoir: worst loss %.2f dB (at %.2f s), "
                "%zu of %zu windows more than 1 dB worse, means %.2f / %.2f dB; largest step within 20 ms of a join / "
                "elsewhere %.3f (worst join), one stream at the same places %.3f\n",
                name, vsOne.worstLoss, 0.05 * static_cast<double>(vsOne.worstWindow), worse, measured, vsOne.meanFirst,
                vsOne.meanSecond, steps.worstRatio, stepsOne.worstRatio);
    std::printf("joins %-6s against one stream without the reservoir: worst loss %.2f dB, means %.2f / %.2f dB\n", name,
                vsPlain.worstLoss, vsPlain.meanFirst, vsPlain.meanSecond);
    return a.size() == source.size();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    QDir().mkpath(dir);

    const WAVEFORMATEX format = makePcmFormat(kChannels, kRate, 16);
    std::vector<uint8_t> pcm = makeSound();
    ChunkList chunks;
    for (size_t at = 0; at < pcm.size(); at += CMusicStream::kBlockBytes) {
        std::vector<uint8_t> block(CMusicStream::kBlockBytes, 0);
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), std::min<size_t>(CMusicStream::kBlockBytes, pcm.size() - at), block.begin());
        const int index = chunks.count();
        chunks.append(std::make_unique<CMusicStream>(index, block.data(), format));
    }
    // The WAV holds exactly what the chunks hold (the last one padded with silence).
    pcm.resize(static_cast<size_t>(chunks.count()) * CMusicStream::kBlockBytes, 0);
    const std::string wav = QDir(dir).filePath("in.wav").toStdString();
    if (!bench::writeWav(wav, pcm, format)) {
        std::fprintf(stderr, "cannot write %s\n", wav.c_str());
        return 1;
    }

    const QString zelOut = QDir(dir).filePath("zel.mp3");
    const QString zelOneOut = QDir(dir).filePath("zel-one.mp3");
    const std::string lameOut = QDir(dir).filePath("lame.mp3").toStdString();
    const std::string lameCmd = "lame --silent -b 128 -m s '" + wav + "' '" + lameOut + "'";
    SaveJob job;
    job.sound = SoundRange{&chunks, format, ChunkRange{0, chunks.count() - 1}};

    // The save as the window and the command line run it (encoder threads:
    // the cores, unless ZEL_THREADS says otherwise), the same with one
    // encoder stream, and lame, in turns.
    const int threads = processingThreads();
    std::printf("export of %d chunks (%d s of 44.1 kHz stereo) at 128 kbit/s, %d rounds, %d encoder threads\n",
                chunks.count(), kSeconds, rounds, threads);
    enum Side { Zel, ZelOne, Lame };
    const char* names[] = {"zel", "zel-1", "lame"};
    double best[3] = {1e9, 1e9, 1e9}, bestCpu[3] = {1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        // Rotate the order so that no side always runs on a warmer machine.
        for (int k = 0; k < 3; ++k) {
            const auto side = static_cast<Side>((k + r) % 3);
            const int who = side == Lame ? RUSAGE_CHILDREN : RUSAGE_SELF;
            setProcessingThreadsForTesting(side == ZelOne ? 1 : 0);
            job.savePath = side == ZelOne ? zelOneOut : zelOut;
            const double c0 = cpuSeconds(who);
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = side == Lame ? std::system(lameCmd.c_str()) == 0 : runSave(job, {});
            const double s = seconds(std::chrono::steady_clock::now() - t0);
            const double cpu = cpuSeconds(who) - c0;
            setProcessingThreadsForTesting(0);
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", names[side]);
                return 1;
            }
            std::printf("round %d  %-6s wall %7.3f s  cpu %7.3f s\n", r + 1, names[side], s, cpu);
            best[side] = std::min(best[side], s);
            bestCpu[side] = std::min(bestCpu[side], cpu);
        }
    }
    std::printf("best wall: zel %.3f s, zel with one stream %.3f s, lame %.3f s; zel/lame %.3f (target <= 0.55 on two "
                "cores), one stream/lame %.3f\n",
                best[Zel], best[ZelOne], best[Lame], best[Zel] / best[Lame], best[ZelOne] / best[Lame]);
    std::printf("best cpu:  zel %.3f s, zel with one stream %.3f s, lame %.3f s\n", bestCpu[Zel], bestCpu[ZelOne],
                bestCpu[Lame]);
    std::printf("sizes: zel %lld bytes, zel with one stream %lld bytes, lame %lld bytes\n",
                static_cast<long long>(QFileInfo(zelOut).size()), static_cast<long long>(QFileInfo(zelOneOut).size()),
                static_cast<long long>(QFileInfo(QString::fromStdString(lameOut)).size()));

    // The joins: this sound, a sweep and music.
    std::vector<int16_t> samples(pcm.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    pcm = {};
    bool exact = measureJoins("tones", samples, dir);
    samples = {};
    exact = measureJoins("sweep", joins::sweep(kRate, kChannels, 120.0), dir) && exact;
    exact = measureJoins("music", joins::music(kRate, kChannels, 120.0), dir) && exact;
    if (!exact) {
        std::fprintf(stderr, "a segmented file does not decode to its samples\n");
        return 1;
    }

    // Last line for bench/run's table: ours, tool, tool's time, MiB per minute.
    std::printf("result\t%.3f\tlame\t%.3f\t-\n", best[Zel], best[Lame]);
    return 0;
}
