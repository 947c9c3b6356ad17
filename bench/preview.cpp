// Live preview costs on SDL's disk driver:
//  1. CPU time of the preview per second of previewed sound at tempo +3 and
//     pitch +2 (target < 2 % of one core; with the finer engine < 15 %),
//     beside the reference command's CPU time per second of output for the
//     same change of the same sound (soundstretch; rubberband with the
//     finer engine);
//  2. the delay from a step change to the changed sound reaching the device,
//     with the device paced in real time (target <= 0.3 s), fine amounts on;
//  3. the CPU time of the speed trainer (fine cents on, six passes from 70 %
//     up by 5 % a pass), with the same target as 1.
//   bench_preview WORKDIR [changes] [standard|finer|formants]
#include "sound/session/PlaybackWorker.h"
#include "sound/session/SpeedTrainer.h"
#include "sound/files/WavHeader.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> tone(double seconds, bool music)
{
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        double l = 0.5 * std::sin(2 * M_PI * 440 * t);
        double r = l;
        if (music) {
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.25 * t);
            l = swell * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 554.37 * t));
            r = swell * (0.3 * std::sin(2 * M_PI * 329.63 * t) + 0.2 * std::sin(2 * M_PI * 880 * t));
        }
        const auto sl = int16_t(std::lround(l * 32767));
        const auto sr = int16_t(std::lround(r * 32767));
        uint8_t* p = &pcm[i * 4];
        p[0] = uint8_t(sl);
        p[1] = uint8_t(sl >> 8);
        p[2] = uint8_t(sr);
        p[3] = uint8_t(sr >> 8);
    }
    return pcm;
}

// Only whole blocks become chunks, and a shorter tail is dropped. The played length is therefore
// the chunk count times kBlockBytes, not pcm.size(), and the later calculations use the count.
void toChunks(ChunkList& chunks, const std::vector<uint8_t>& pcm, const WAVEFORMATEX& format)
{
    const size_t block = CMusicStream::kBlockBytes;
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
        const int index = chunks.count();
        chunks.append(std::make_unique<CMusicStream>(index, pcm.data() + at, format));
    }
}

// Covers the calling thread alone, so it has to be read on the thread that runs runPlayback,
// before and after. Work done by other threads is not counted.
double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double childCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An error gives 0, so a capture that does not exist yet reads as empty and the polling in part 2
// can start before the device has opened it.
size_t fileSize(const std::string& path)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : size_t(n);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> out(fileSize(path));
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // Cut to what was really read, in case the file was shorter than its size said.
        out.resize(std::fread(out.data(), 1, out.size(), f));
        std::fclose(f);
    }
    return out;
}

// The job points at sibling members and its callbacks capture this, so the object must stay in
// place and outlive the playback. Once a worker runs, main steers it through the atomics, and the
// callbacks read them afresh at each call.
struct Job {
    ChunkList chunks;
    PlaybackState state;
    std::atomic<int> start{0}, end{0}, tempo{0}, pitch{0}, speedFine{0}, centsFine{0};
    std::atomic<bool> loop{false};
    SpeedTrainer trainer;
    // Not atomic, so it must be set before the worker thread starts and left alone while it runs.
    bool training = false;
    PlaybackJob job;
    explicit Job(const WAVEFORMATEX& format)
    {
        state.setSampleRate(format.nSamplesPerSec);
        job.state = &state;
        job.chunks = &chunks;
        job.format = format;
        // The end is inclusive: for n chunks it is n - 1.
        job.range = [this] { return ChunkRange{start.load(), end.load()}; };
        job.loop = &loop;
        job.preview = true;
        // While training, the trainer turns the set amounts into those of the current pass;
        // otherwise they go through unchanged.
        job.amounts = [this] {
            const Stretch set{tempo.load(), pitch.load(), speedFine.load(), centsFine.load()};
            return training ? trainer.apply(set) : set;
        };
        job.passEnded = [this] { trainer.passEnded(); };
    }
    void use(StretchEngine engine) { job.engine = engine; }
};

// Left-channel rising zero crossings of a 16-bit stereo capture, as frame numbers.
std::vector<size_t> crossings(const std::vector<uint8_t>& file)
{
    std::vector<size_t> out;
    int16_t prev = 0;
    for (size_t at = 0; at + 4 <= file.size(); at += 4) {
        const auto l = int16_t(file[at] | (file[at + 1] << 8));
        if (prev < 0 && l >= 0)
            out.push_back(at / 4);
        prev = l;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string work = argv[1];
    const int changes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const std::string engineName = argc > 3 ? argv[3] : "standard";
    // Any other word selects the standard engine.
    const StretchEngine engine = engineName == "finer"      ? StretchEngine::Finer
                                 : engineName == "formants" ? StretchEngine::FinerFormants
                                                            : StretchEngine::Standard;
    const bool finer = engine != StretchEngine::Standard;
    const WAVEFORMATEX format = makePcmFormat(2, kRate, 16);
    const std::string capture = work + "/capture.raw";
    // Both variables must be set before SDL opens its audio device; the disk driver then writes
    // what it would play to the capture file.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);

    // 1. CPU per second of sound: a minute of music-like sound, the device
    // running faster than real time.
    {
        // A short fixed delay per buffer replaces the real-time pacing, so a minute of sound does
        // not take a minute to measure.
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        const std::vector<uint8_t> pcm = tone(60, true);
        Job j(format);
        j.use(engine);
        toChunks(j.chunks, pcm, format);
        j.end = j.chunks.count() - 1;
        j.tempo = 3;
        j.pitch = 2;
        const double c0 = threadCpu();
        // Runs on this thread, which is what threadCpu measures. The empty stop token can never
        // ask for a stop, so playback ends by reaching the end of the range, with loop left false.
        runPlayback(j.job, {});
        const double cpu = threadCpu() - c0;
        const double sound = double(fileSize(capture)) / format.nAvgBytesPerSec;  // with the device's own padding
        const double source = double(j.chunks.count()) * CMusicStream::kBlockBytes / format.nAvgBytesPerSec;
        // Three tempo steps play 1.3 times as fast, so 60 s of source are heard in about 46.2 s;
        // the pitch does not change the length. The capture's size is not used as the divisor
        // because its padding would make the cost look lower.
        const double heard = source / 1.3;

        // soundstretch on the same sound, CPU per second of its output.
        const std::string in = work + "/in.wav", out = work + "/out.wav";
        WavHeader h = WavHeader::pcm(2, kRate, 16);
        // The header states the bytes of the whole chunks, as does the write below, so the
        // reference tool gets exactly the sound the preview played, without the dropped tail.
        h.setDataLength(uint32_t(j.chunks.count()) * CMusicStream::kBlockBytes);
        const auto head = h.bytes();
        std::FILE* f = std::fopen(in.c_str(), "wb");
        if (!f)
            return 1;
        std::fwrite(head.data(), 1, head.size(), f);
        std::fwrite(pcm.data(), 1, size_t(j.chunks.count()) * CMusicStream::kBlockBytes, f);
        // Closing flushes the buffer, which has to happen before the other process opens the file.
        std::fclose(f);
        const double s0 = childCpu();
        const std::string reference = !finer ? "soundstretch" : engine == StretchEngine::Finer ? "rubberband -3" : "rubberband -3 -F";
        const std::string command = !finer ? "soundstretch '" + in + "' '" + out + "' -tempo=30 -pitch=2 >/dev/null 2>&1"
                                           : reference + " -q -t " + std::to_string(1 / 1.3) + " -p 2 '" + in + "' '" + out
                                                 + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "%s failed\n", reference.c_str());
            return 1;
        }
        const double refCpu = childCpu() - s0;
        std::printf("preview (%s): %.1f s of source, %.1f s heard (capture %.1f s with padding), worker cpu %.3f s\n",
                    engineName.c_str(), source, heard, sound, cpu);
        // Both CPU times are divided by the same heard length, since the reference makes the same
        // tempo change.
        std::printf("preview cpu per second of sound: %.3f %% of one core (target < %s %%); %s %.3f %%\n", 100 * cpu / heard,
                    finer ? "15" : "2", reference.c_str(), 100 * refCpu / heard);
        std::printf("note\tpreview (%s) cpu per second of sound: %.1f %% of one core (target < %s %%); %s %.1f %%\n",
                    engineName.c_str(), 100 * cpu / heard, finer ? "15" : "2", reference.c_str(), 100 * refCpu / heard);
        std::printf("result\t%.5f\t%s\t%.5f\t-\n", cpu / heard, reference.c_str(), refCpu / heard);
        std::remove(in.c_str());
        std::remove(out.c_str());
        // The old capture must be gone before part 2, or its size would be taken for sound that
        // has already reached the device.
        std::remove(capture.c_str());
    }

    // 2. Step change to device, real-time device: a looping 440 Hz preview,
    // pitch switched between 0 and +12 over fine amounts (4 % faster, 30
    // cents up); the file's growth gives the time each byte reached the device.
    {
        // Without the variable the driver paces itself by the length of each buffer, which a
        // measured delay needs.
        unsetenv("SDL_DISKAUDIODELAY");
        const std::vector<uint8_t> pcm = tone(2, false);
        Job j(format);
        j.use(engine);
        toChunks(j.chunks, pcm, format);
        j.end = j.chunks.count() - 1;
        j.loop = true;
        j.speedFine = 4;
        j.centsFine = 30;
        // Appended in time order, which the binary search below relies on. The samples are at
        // least half a millisecond apart, which bounds how finely a delay can be resolved.
        std::vector<std::pair<double, size_t>> growth;   // (seconds, file size)
        std::vector<double> pressed;
        const Clock::time_point t0 = Clock::now();
        auto now = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
        // The worker uses j by reference. It is declared after j, so even without the explicit
        // join it would be stopped and joined before j is destroyed.
        std::jthread worker([&](std::stop_token stop) { runPlayback(j.job, stop); });
        double next = 1.0;
        // The first press waits a second for the preview to get going, and the others follow 0.8 s
        // apart. The second half of the condition keeps recording after the last press: six
        // changes fall at about 1.0 to 5.0 s and the loop ends at about 5.8 s.
        while (int(pressed.size()) < changes || now() < next) {
            growth.emplace_back(now(), fileSize(capture));
            if (now() >= next && int(pressed.size()) < changes) {
                // Starts from 0, so presses with an even index go up and odd ones go back; the
                // evaluation below depends on this order.
                j.pitch = j.pitch == 0 ? 12 : 0;
                pressed.push_back(now());
                next += 0.8;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        worker.request_stop();
        // The capture is read only after the worker has ended, when it no longer grows.
        worker.join();

        const std::vector<size_t> cross = crossings(readFile(capture));
        std::vector<double> delays;
        for (size_t k = 0; k < pressed.size(); ++k) {
            // Frames already in the file at the press came before the change.
            const auto it = std::lower_bound(growth.begin(), growth.end(), pressed[k],
                                             [](const auto& g, double t) { return g.first < t; });
            // The size from the first sample at or after the press, in frames of four bytes.
            const size_t frameAtPress = (it == growth.end() ? growth.back().second : it->second) / 4;
            const bool up = k % 2 == 0;   // 440 -> 880, then back
            size_t changedFrame = 0;
            for (size_t c = 1; c < cross.size(); ++c) {
                // Skips periods that began before the press, so a period straddling it is not
                // judged.
                if (cross[c - 1] < frameAtPress)
                    continue;
                const size_t period = cross[c] - cross[c - 1];
                // With 30 cents added, the tone is about 447.7 Hz, a period of about 98.5 frames,
                // and an octave up halves that to about 49. The limit of 75 lies between them, and
                // the 4 % speed change leaves the pitch alone.
                if (up ? period < 75 : period > 75) {
                    changedFrame = cross[c - 1];
                    break;
                }
            }
            // Zero means that no changed period was found; that press is left out of the figures.
            if (changedFrame == 0)
                continue;
            const auto when = std::find_if(growth.begin(), growth.end(),
                                           [&](const auto& g) { return g.second / 4 > changedFrame; });
            if (when == growth.end())
                continue;
            delays.push_back(when->first - pressed[k]);
            std::printf("change %zu (%s): heard after %.3f s\n", k + 1, up ? "up an octave" : "back", delays.back());
        }
        std::remove(capture.c_str());
        if (delays.empty()) {
            std::fprintf(stderr, "no change found in the capture\n");
            return 1;
        }
        std::sort(delays.begin(), delays.end());
        // For an even count this picks the upper of the two middle values: of six sorted delays,
        // the fourth.
        std::printf("step change to device: %zu changes, median %.3f s, worst %.3f s (target <= 0.3 s)\n",
                    delays.size(), delays[delays.size() / 2], delays.back());
        std::printf("note\tpreview (%s) step-change delay: median %.3f s, worst %.3f s (target <= 0.3 s)\n",
                    engineName.c_str(), delays[delays.size() / 2], delays.back());
    }

    // 3. The speed trainer over ten seconds of music-like sound, six passes
    // from 70 % up by 5 % each, the pitch 30 cents up; the device faster
    // than real time.
    {
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        Job j(format);
        j.use(engine);
        toChunks(j.chunks, tone(10, true), format);
        j.end = j.chunks.count() - 1;
        j.loop = true;
        j.centsFine = 30;
        j.training = true;
        // The trainer has to be started before the worker, whose first call for the amounts
        // already goes through it.
        j.trainer.start({70, 5, 1, 100});
        double cpu = 0;
        std::jthread worker([&](std::stop_token stop) {
            // Read inside the thread, since the clock belongs to whichever thread asks. The result
            // is written to cpu there and read by main only after the join.
            const double w0 = threadCpu();
            runPlayback(j.job, stop);
            cpu = threadCpu() - w0;
        });
        // After five finished passes the sixth is under way. Turning the loop off then lets that
        // one play to its end and stops the playback after it, so the passes run at 70, 75, 80,
        // 85, 90 and 95 %.
        while (j.trainer.passesDone() < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        j.loop = false;
        worker.join();
        const double range = double(j.chunks.count()) * CMusicStream::kBlockBytes / format.nAvgBytesPerSec;
        double heard = 0;
        // A pass at 70 % lasts 100 / 70 of the range, and so on. For a range of 10 s the six add
        // up to 14.3 + 13.3 + 12.5 + 11.8 + 11.1 + 10.5, about 73.5 s. The bounds must follow the
        // trainer's start values and the number of passes waited for above.
        for (int speed = 70; speed <= 95; speed += 5)
            heard += range * 100 / speed;
        std::remove(capture.c_str());
        std::printf("trainer: 6 passes of %.1f s from 70 %% to 95 %%, %.1f s heard, worker cpu %.3f s\n", range, heard, cpu);
        std::printf("note\ttrainer (%s) cpu per second of sound (fine cents on): %.3f %% of one core (target < %s %%)\n",
                    engineName.c_str(), 100 * cpu / heard, finer ? "15" : "2");
    }
    return 0;
}
