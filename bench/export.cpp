// MP3 export of a 10-minute 44.1 kHz stereo range held in memory as chunks,
// timed side by side with the lame command line on the same sound (as WAV).
// Usage: bench_export [work folder] [rounds]
#include "audio/WavHeader.h"
#include "audio/SaveWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QFile>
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

bool writeWav(const std::string& path, const std::vector<uint8_t>& pcm, const WAVEFORMATEX& fmt)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    WavHeader h = WavHeader::pcm(fmt.nChannels, fmt.nSamplesPerSec, fmt.wBitsPerSample);
    h.setDataLength(static_cast<uint32_t>(pcm.size()));
    const auto head = h.bytes();
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
    ok = fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size() && ok;
    return std::fclose(f) == 0 && ok;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User + system CPU seconds of this process or of its waited-for children.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    if (!writeWav(wav, pcm, format)) {
        std::fprintf(stderr, "cannot write %s\n", wav.c_str());
        return 1;
    }
    pcm = {};

    const QString zelOut = QDir(dir).filePath("zel.mp3");
    const std::string lameOut = QDir(dir).filePath("lame.mp3").toStdString();
    const std::string lameCmd = "lame --silent -b 128 -m s '" + wav + "' '" + lameOut + "'";
    SaveJob job;
    job.sound = SoundRange{&chunks, format, ChunkRange{0, chunks.count() - 1}};
    job.savePath = zelOut;

    std::printf("export of %d chunks (%d s of 44.1 kHz stereo) at 128 kbit/s, %d rounds\n", chunks.count(), kSeconds, rounds);
    double bestZel = 1e9, bestLame = 1e9, bestZelCpu = 1e9, bestLameCpu = 1e9;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so neither side always runs on a warmer machine.
        for (int side = 0; side < 2; ++side) {
            const bool zelTurn = (side == 0) == (r % 2 == 0);
            const int who = zelTurn ? RUSAGE_SELF : RUSAGE_CHILDREN;
            const double c0 = cpuSeconds(who);
            const auto t0 = std::chrono::steady_clock::now();
            bool ok;
            if (zelTurn)
                ok = runSave(job, {});
            else
                ok = std::system(lameCmd.c_str()) == 0;
            const double s = seconds(std::chrono::steady_clock::now() - t0);
            const double cpu = cpuSeconds(who) - c0;
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", zelTurn ? "zel export" : "lame");
                return 1;
            }
            std::printf("round %d  %-5s wall %7.3f s  cpu %7.3f s\n", r + 1, zelTurn ? "zel" : "lame", s, cpu);
            (zelTurn ? bestZel : bestLame) = std::min(zelTurn ? bestZel : bestLame, s);
            (zelTurn ? bestZelCpu : bestLameCpu) = std::min(zelTurn ? bestZelCpu : bestLameCpu, cpu);
        }
    }
    std::printf("best wall: zel %.3f s, lame %.3f s, ratio zel/lame %.3f (target <= 1.05)\n", bestZel, bestLame, bestZel / bestLame);
    std::printf("best cpu:  zel %.3f s, lame %.3f s, ratio zel/lame %.3f\n", bestZelCpu, bestLameCpu, bestZelCpu / bestLameCpu);
    QFile a(zelOut), b(QString::fromStdString(lameOut));
    if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) {
        const QByteArray x = a.readAll(), y = b.readAll();
        qsizetype differing = std::abs(x.size() - y.size());
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
            differing += x[i] != y[i];
        std::printf("sizes: zel %lld bytes, lame %lld bytes, %lld bytes differ\n", static_cast<long long>(x.size()),
                    static_cast<long long>(y.size()), static_cast<long long>(differing));
    }
    // Last line for bench/run's table: ours, tool, tool's time, MiB per minute.
    std::printf("result\t%.3f\tlame\t%.3f\t-\n", bestZel, bestLame);
    return 0;
}
