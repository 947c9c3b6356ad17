// The vocal stage, side by side with sox's "oops" (left minus right, the
// simple karaoke effect) in one run:
//  1. what each part of a synthetic song keeps (bench/VocalMix.h): the voice
//     dry and with a stereo reverb, the instruments panned hard left and
//     right, the bass, at strengths 0, 50 and 100 %, and the same for oops;
//  2. speed: the stage alone per second of sound; the preview's CPU with V
//     on and off (target: the stage <= 5 % of one core); "음성변조하기" of a
//     10-minute range with and without V (target: <= 1.25 x); oops on the
//     same 10 minutes.
//   bench_vocals WORKDIR [rounds]
#include "sound/session/PlaybackWorker.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/files/WavHeader.h"
#include "bench/BenchSupport.h"
#include "bench/VocalMix.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
using vocalmix::Stereo;
using vocalmix::toPcm16;

double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}


// A 16-bit stereo WAV file as floats (the header is the 44 bytes we write).
Stereo readWav(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    Stereo s;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        s.push_back(float(int16_t(bytes[at] | (bytes[at + 1] << 8))) / 32768.0f);
    return s;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string oops(const std::string& in, const std::string& out)
{
    return "sox -q '" + in + "' -b 16 '" + out + "' oops";
}

void printMeasures(const char* who, int strength, const vocalmix::Measures& dry, const vocalmix::Measures& wet)
{
    std::printf("%-6s %4d %%  %7.1f  %7.1f  %7.1f  %6.2f %6.1f  %6.2f %6.1f  %6.2f  %5.1f %5.1f  %5.2f\n", who,
                strength, dry.voiceBand, wet.voiceBand, wet.reverbBand, dry.leftOwn, dry.leftLeak, dry.rightOwn,
                dry.rightLeak, dry.bass, dry.sideToMidIn, dry.sideToMidOut, dry.joinSteps);
}

// sox oops is linear: each part through it alone, measured like the stage.
vocalmix::Measures measureOops(const vocalmix::Mix& mix, bool withReverb, const std::string& work)
{
    vocalmix::Result r;
    for (int p = 0; p < vocalmix::PartCount; ++p) {
        if (p == vocalmix::Reverb && !withReverb)
            continue;
        const std::string in = work + "/part.wav", out = work + "/part-oops.wav";
        bench::writeWav(in, toPcm16(mix.parts[p]), makePcmFormat(2, kRate, 16));
        if (!run(oops(in, out)))
            return {};
        r.parts[p] = readWav(out);
        r.parts[p].resize(mix.parts[p].size());
    }
    r.mix.assign(mix.parts[0].size(), 0.0f);
    for (const Stereo& p : r.parts)
        for (size_t i = 0; i < p.size(); ++i)
            r.mix[i] += p[i];
    vocalmix::Mix quantized = mix;  // what sox read, for a fair "before"
    for (Stereo& p : quantized.parts)
        for (float& v : p)
            v = float(int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))) / 32768.0f;
    return vocalmix::measureResult(quantized, r, withReverb);
}

// The preview of `pcm` at tempo +3, pitch +2 on the disk driver, faster than
// real time: CPU seconds of the playback thread per second heard.
double previewCpu(const std::vector<uint8_t>& pcm, int vocalStrength)
{
    const WAVEFORMATEX format = makePcmFormat(2, kRate, 16);
    ChunkList chunks;
    for (size_t at = 0; at + CMusicStream::kBlockBytes <= pcm.size(); at += CMusicStream::kBlockBytes)
        chunks.append(std::make_unique<CMusicStream>(chunks.count(), pcm.data() + at, format));
    PlaybackState state;
    state.setSampleRate(kRate);
    PlaybackJob job;
    job.state = &state;
    job.chunks = &chunks;
    job.format = format;
    job.range = [&chunks] { return ChunkRange{0, chunks.count() - 1}; };
    job.preview = true;
    job.amounts = [] { return Stretch{3, 2}; };
    job.vocalStrength = [vocalStrength] { return vocalStrength; };
    const double c0 = threadCpu();
    runPlayback(job, {});
    const double heard = double(chunks.count()) * CMusicStream::kBlockBytes / format.nAvgBytesPerSec / 1.3;
    return (threadCpu() - c0) / heard;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string work = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // 1. Quality.
    const vocalmix::Mix mix = vocalmix::makeMix(kRate, 8.0);
    std::printf("What each part keeps, dB (8 s song, 44.1 kHz; voice in 120 Hz ... 9 kHz; own = the side\n"
                "instrument in its channel, leak = what of it reaches the other; S/M = side against middle\n"
                "energy of the mix before and after; joins = largest step at the stage's hops / elsewhere):\n");
    std::printf("         strength  voice   +reverb  reverb   left   leak   right   leak    bass   S/M in  out  joins\n");
    vocalmix::Measures full{};
    double fullWet = 0, fullReverb = 0;
    for (int strength : {0, 50, 100}) {
        const vocalmix::Measures dry = vocalmix::measure(mix, false, strength);
        const vocalmix::Measures wet = vocalmix::measure(mix, true, strength);
        printMeasures("stage", strength, dry, wet);
        if (strength == 100) {
            full = dry;
            fullWet = wet.voiceBand;
            fullReverb = wet.reverbBand;
        }
    }
    printMeasures("oops", 100, measureOops(mix, false, work), measureOops(mix, true, work));
    std::printf("targets: voice <= -18 dB dry; left, right, bass within 1.5 dB; still stereo; joins about 1\n");
    std::printf("note\tvocal stage at 100 %%: dry voice %.1f dB, with stereo reverb %.1f dB (the reverb %.1f dB); "
                "sides %.2f / %.2f dB (leak %.0f / %.0f dB), bass %.2f dB (targets <= -18, within 1.5)\n",
                full.voiceBand, fullWet, fullReverb, full.leftOwn, full.rightOwn, full.leftLeak, full.rightLeak,
                full.bass);

    // 2. Speed. Ten minutes of the song.
    const size_t tenMinutes = size_t(600) * kRate;
    Stereo song;
    song.reserve(2 * tenMinutes);
    const Stereo once = mix.sum();
    while (song.size() < 2 * tenMinutes)
        song.insert(song.end(), once.begin(), once.begin() + long(std::min(once.size(), 2 * tenMinutes - song.size())));
    const std::vector<uint8_t> pcm = toPcm16(song);

    // The stage alone, 10 minutes in blocks of 16384 values.
    std::vector<double> stageCpu;
    for (int r = 0; r < rounds; ++r) {
        VocalReducer stage({kRate, 2}, 100);
        std::vector<float> out(16384);
        const double c0 = threadCpu();
        for (size_t at = 0; at < song.size(); at += 16384) {
            stage.put(std::span<const float>(song.data() + at, std::min<size_t>(16384, song.size() - at)));
            while (stage.take(out) > 0) {
            }
        }
        stage.flush();
        stageCpu.push_back(threadCpu() - c0);
    }
    const double stagePerSecond = bench::median(stageCpu) / 600;
    std::printf("stage alone: %.3f s cpu for 10 min, %.3f ms per second of sound (%.3f %% of one core)\n",
                bench::median(stageCpu), 1000 * stagePerSecond, 100 * stagePerSecond);

    // The preview, one minute, V off and on.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (work + "/capture.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    const std::vector<uint8_t> minute(pcm.begin(), pcm.begin() + long(60 * kRate * 4));
    std::vector<double> off, on;
    for (int r = 0; r < rounds; ++r) {
        off.push_back(previewCpu(minute, 0));
        on.push_back(previewCpu(minute, 100));
    }
    std::remove((work + "/capture.raw").c_str());
    const double previewStage = bench::median(on) - bench::median(off);
    std::printf("preview cpu per second of sound: V off %.3f %%, V on %.3f %% of one core: the stage %.3f %% "
                "(target <= 5 %%)\n",
                100 * bench::median(off), 100 * bench::median(on), 100 * previewStage);
    std::printf("note\tvocal stage in the preview: %.2f %% of one core per second of sound (V on %.2f %%, off %.2f %%; "
                "target <= 5 %%)\n",
                100 * previewStage, 100 * bench::median(on), 100 * bench::median(off));

    // "음성변조하기" of the 10 minutes at tempo +3, pitch +2, V off and on, and
    // sox oops on the same sound.
    const WAVEFORMATEX format = makePcmFormat(2, kRate, 16);
    ChunkList chunks;
    for (size_t at = 0; at + CMusicStream::kBlockBytes <= pcm.size(); at += CMusicStream::kBlockBytes)
        chunks.append(std::make_unique<CMusicStream>(chunks.count(), pcm.data() + at, format));
    const std::string wav = work + "/song.wav", sung = work + "/oops.wav";
    if (!bench::writeWav(wav, pcm, makePcmFormat(2, kRate, 16)))
        return 1;
    ProcessingJob job;
    job.sound = SoundRange{&chunks, format, ChunkRange{0, chunks.count() - 1}};
    job.amounts = Stretch{3, 2};
    job.tempFolder = QString::fromStdString(work);
    // Wall-clock and CPU time: the machines are shared, and CPU time is the
    // steadier figure when other work competes for the cores. Runs of one kind
    // follow each other after one not counted: a run with V after one without
    // (or the other way round) finds the heap laid out differently and faults
    // the whole result in again, which is the allocator's cost, not the stage's.
    std::vector<double> plain, reduced, plainCpu, reducedCpu, reference;
    for (bool v : {false, true}) {
        job.vocals = VocalReduction{v, 100};
        for (int r = 0; r <= rounds; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = threadCpu();
            if (runProcessing(job, {}) != ProcessingResult::Done) {
                std::fprintf(stderr, "processing failed\n");
                return 1;
            }
            const double cpu = threadCpu() - c0, wall = seconds(t0);
            std::printf("apply%s: %.3f s (cpu %.3f s)%s\n", v ? " with V" : "", wall, cpu, r == 0 ? ", not counted" : "");
            if (r == 0)
                continue;
            (v ? reducedCpu : plainCpu).push_back(cpu);
            (v ? reduced : plain).push_back(wall);
        }
    }
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!run(oops(wav, sung)))
            return 1;
        reference.push_back(seconds(t0));
    }
    std::remove(wav.c_str());
    std::remove(sung.c_str());
    const double ratio = bench::median(reduced) / bench::median(plain);
    // The least CPU time of each: what the work itself costs, with the least
    // of the other programs' cache traffic in it.
    const double plainLeast = *std::min_element(plainCpu.begin(), plainCpu.end());
    const double reducedLeast = *std::min_element(reducedCpu.begin(), reducedCpu.end());
    const double cpuRatio = reducedLeast / plainLeast;
    std::printf("median wall: apply %.3f s, with V %.3f s: %.3f x; least cpu: %.3f s, with V %.3f s: %.3f x "
                "(target <= 1.25); sox oops %.3f s\n",
                bench::median(plain), bench::median(reduced), ratio, plainLeast, reducedLeast, cpuRatio,
                bench::median(reference));
    std::printf("note\tvocal stage in \"음성변조하기\" (10 min, tempo +3, pitch +2): wall %.2f x, cpu %.2f x "
                "(%.2f s against %.2f s; target <= 1.25)\n",
                ratio, cpuRatio, reducedLeast, plainLeast);
    // For bench/run's table: the stage alone on 10 minutes against sox oops.
    std::printf("result\t%.3f\tsox-oops\t%.3f\t-\n", bench::median(stageCpu), bench::median(reference));
    return 0;
}
