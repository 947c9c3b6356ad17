/*
 * Runs a chain of stages over a WAV file in several segments at once and collects what is needed
 * to join their results. A first chain is built to measure its ratio and latency, from which the
 * segments are planned; the result file is then created, and each segment drives its own source,
 * stages and sink through a SoundPath. The segments share only the result file and two vectors
 * with one slot for each. Once all are done, the final length goes into the header and the edges
 * are handed to the caller.
 */
#include "sound/parallel/SegmentedRun.h"

#include "sound/base/RunInParallel.h"

#include "sound/path/SoundPath.h"
#include "sound/path/WavFileSource.h"
#include "sound/files/WavHeader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// What a chain does to the length, how much it holds back and whether it
// keeps time to the frame.
void measure(const std::vector<std::unique_ptr<SoundStage>>& stages, double& ratio, int& latency, bool& keepsTime)
{
    ratio = 1.0;
    latency = 0;
    keepsTime = true;
    for (const auto& s : stages) {
        // A stage counts its latency in its own input frames; dividing by the ratio of the stages
        // before it turns that into frames of the chain's input. After a stage of ratio 2 and
        // latency 100, a latency of 400 adds 200, giving 300. The ratio must therefore be updated
        // after this line.
        latency += static_cast<int>(s->latency() / ratio);
        ratio *= s->ratio();
        keepsTime = keepsTime && s->keepsTime();
    }
}

// Creates the file with its header, or puts the final header over the first one.
void writeHeader(const std::string& path, const WavHeader& header, bool create)
{
    // "wb" empties the file, while "r+b" keeps the samples already written behind the header.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), create ? "wb" : "r+b"), &std::fclose);
    const auto bytes = header.bytes();
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()
        || std::fclose(file.release()) != 0)
        throw std::runtime_error(std::string("cannot write the result file: ") + std::strerror(errno));
}

} // namespace

SegmentPlan wholeFilePlan(int64_t frames)
{
    SegmentPlan plan;
    Segment s;
    // The sound is already finished, so input and output have the same length and all three ends
    // are equal.
    s.end = s.readEnd = s.outEnd = frames;
    plan.segments.push_back(s);
    return plan;
}

SegmentedOutcome runSegments(const std::string& inputPath, const std::string& resultPath, const ChainFactory& chain,
                             int threads, std::stop_token stop, const std::function<void()>& checkpoint)
{
    SegmentedOutcome outcome;
    try {
        WavFileSource whole(inputPath);
        const WavHeader input = whole.header();
        const FrameFormat format = whole.format();
        auto first = chain(format);
        double ratio = 1.0;
        int latency = 0;
        bool keepsTime = false;
        measure(first, ratio, latency, keepsTime);
        outcome.plan = planSegments(static_cast<int64_t>(whole.frames()), format.rate, ratio, latency, threads, keepsTime);
        // A reference into outcome.plan, which must not be replaced while the segments run.
        const std::vector<Segment>& segments = outcome.plan.segments;

        // Every segment opens the file for writing its own region.
        WavHeader header = WavHeader::pcm(input.nChannels, input.nSamplesPerSec, input.wBitsPerSample);
        // The file must exist before any segment starts, because the sinks open it with "r+b",
        // which creates nothing. The data length is not known yet.
        writeHeader(resultPath, header, true);

        std::mutex lock;
        // Sized before the threads start: each segment fills its own slot, and the vectors never
        // grow meanwhile.
        std::vector<SegmentEdges> edges(segments.size());
        std::vector<PathResult> results(segments.size());

        runInParallel(segments.size(), stop, [&](size_t k, std::stop_source& abort) {
            PathResult result;
            try {
                // Segment 0 takes over the chain that was built for measuring; the others call the
                // factory on their own threads, so it must bear being called from several at once.
                std::vector<std::unique_ptr<SoundStage>> stages = k == 0 ? std::move(first) : chain(format);
                const Segment& s = segments[k];
                WavFileSource source(inputPath, static_cast<uint64_t>(s.readFirst), static_cast<uint64_t>(s.readEnd));
                SegmentSink sink(resultPath, WavHeader::kSize, format.channels, input.wBitsPerSample, s,
                                 outcome.plan.margin, k + 1 == segments.size());
                std::vector<SoundStage*> path;
                for (const auto& stage : stages)
                    path.push_back(stage.get());
                SoundPath run(source, path, sink);
                if (checkpoint)
                    run.setCheckpoint(checkpoint);
                result = run.run(abort.get_token());
                if (result.done())
                    edges[k] = sink.takeEdges();
            } catch (const std::bad_alloc&) {
                result = {PathResult::Failed, "out of memory"};
            } catch (const std::exception& e) {
                result = {PathResult::Failed, e.what()};
            }
            // Exceptions have become results by now, so this one test stops the other segments
            // whatever way this one failed.
            if (result.kind == PathResult::Failed)
                abort.request_stop();
            std::lock_guard<std::mutex> guard(lock);
            results[k] = std::move(result);
        });

        // Failures are looked for before stops, because one failure makes the other segments stop.
        // If segment 0 was stopped since segment 2 failed, the outcome is Failed with segment 2's
        // reason.
        for (const PathResult& r : results) {
            if (r.kind == PathResult::Failed) {
                outcome.kind = SegmentedOutcome::Failed;
                outcome.reason = r.reason;
                return outcome;
            }
        }
        for (const PathResult& r : results) {
            if (r.kind != PathResult::Done) {
                outcome.kind = SegmentedOutcome::Stopped;
                return outcome;
            }
        }
        // The last segment's region has no fixed end, so where its output ended gives the length
        // of the whole result.
        const uint64_t frames = static_cast<uint64_t>(edges.back().outEnd);
        const uint64_t bytes = frames * header.nBlockAlign;
        // Checked in 64 bits, before the cast below could cut the length off.
        if (bytes > WavHeader::kMaxDataLength)
            throw std::runtime_error("the result is larger than a WAV file can hold");
        header.setDataLength(static_cast<uint32_t>(bytes));
        writeHeader(resultPath, header, false);
        outcome.edges = std::move(edges);
        outcome.kind = SegmentedOutcome::Done;
    } catch (const std::bad_alloc&) {
        outcome.kind = SegmentedOutcome::Failed;
        outcome.reason = "out of memory";
    } catch (const std::exception& e) {
        outcome.kind = SegmentedOutcome::Failed;
        outcome.reason = e.what();
    }
    return outcome;
}
