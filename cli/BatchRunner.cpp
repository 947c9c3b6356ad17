/*
 * Converts the planned items on a pool of worker threads while the calling thread alone touches
 * the display and the tally. Items that need no conversion are reported first; the workers then
 * draw the remaining indexes from a shared counter and report back through one locked event queue.
 * The calling thread empties that queue, passes on interruptions and leaves its loop once each
 * worker has sent its last event.
 */
#include "cli/BatchRunner.h"

#include "sound/convert/FileConverter.h"
#include "sound/base/FileNameBytes.h"
#include "sound/base/SegmentPlan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// What the workers tell the display thread, in the order it happened.
struct Event {
    enum Kind { Started, Progress, Finished, WorkerDone } kind;
    int item;
    int percent = 0;
    ConvertResult result;
};

class EventQueue {
public:
    void push(Event e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex. One wake-up is enough, as only the display thread waits.
        ready_.notify_one();
    }
    // Waits at most `wait` for events; the display refreshes in between.
    std::deque<Event> take(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate returns at once when events are already queued and ignores spurious
        // wake-ups; after a timeout the result is simply empty.
        ready_.wait_for(lock, wait, [this] { return !events_.empty(); });
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

// The folders down to an output (a walked file's tree below the output
// folder); empty when they are there, else why not.
QString makeFolderFor(const QByteArray& output)
{
    const qsizetype slash = output.lastIndexOf('/');
    // A slash in first place means the output lies in the root folder, where there is nothing to
    // make.
    if (output == "-" || slash <= 0)
        return {};
    const std::filesystem::path folder(output.left(slash).toStdString());
    std::error_code error;
    // Folders that already exist are no error here, and the error_code form reports file system
    // failures without an exception leaving the worker thread.
    std::filesystem::create_directories(folder, error);
    if (error)
        return QStringLiteral("cannot make the folder %1: %2")
            .arg(fileNameForDisplay(output.left(slash)), QString::fromStdString(error.message()));
    return {};
}

} // namespace

bool tallyPassedOver(int index, const BatchItem& item, BatchProgress& display, BatchTally& tally)
{
    switch (item.action) {
    case BatchItem::Convert:
        return false;
    case BatchItem::Skip:
        display.skipped(index, item.displayName, item.reason);
        ++tally.skipped;
        break;
    case BatchItem::Keep:
        display.failed(index, item.displayName, item.reason);
        ++tally.kept;
        break;
    case BatchItem::Refuse:
        display.failed(index, item.displayName, item.reason);
        ++tally.failed;
        break;
    }
    return true;
}

BatchTally runBatchPlan(const BatchOptions& options, const std::vector<BatchItem>& items, BatchProgress& display,
                        bool (*interrupted)())
{
    BatchTally tally;
    tally.total = static_cast<int>(items.size());
    // Holds indexes into the plan, so an event still names the item's original place. It is
    // complete before the workers start and not changed afterwards, so they read it without a
    // lock.
    std::vector<int> queue;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (!tallyPassedOver(i, items[static_cast<size_t>(i)], display, tally))
            queue.push_back(i);
    }

    // No more workers than files, and a job count below 1 counts as 1. With 8 processing threads,
    // --jobs 4 and two files, 2 workers start and each file gets 4 threads. An empty queue gives
    // no workers, and the loop below does not run.
    const size_t threads = std::min(queue.size(), static_cast<size_t>(std::max(1, options.jobs)));
    // Cores that no file would use go to the files being converted.
    const int threadsPerFile = std::max(1, processingThreads() / static_cast<int>(std::max<size_t>(threads, 1)));
    // The workers hold references to these locals, so they are declared before the pool: its
    // threads are then joined before the locals are destroyed.
    std::stop_source stop;
    EventQueue events;
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (;;) {
            // Each fetch_add hands out a different position, so no two workers take the same file.
            const size_t at = next.fetch_add(1);
            if (at >= queue.size() || stop.stop_requested()) {
                // Sent exactly once by each worker on its only way out; the display loop counts
                // these to know when to end.
                events.push(Event{Event::WorkerDone, -1});
                return;
            }
            const int index = queue[at];
            const BatchItem& item = items[static_cast<size_t>(index)];
            events.push(Event{Event::Started, index});
            // Made only when the file's turn comes, so files never reached after a stop leave no
            // empty folders. A failure ends this file, and the worker goes on to the next.
            if (QString problem = makeFolderFor(item.output); !problem.isEmpty()) {
                events.push(Event{Event::Finished, index, 0, ConvertResult{false, problem}});
                continue;
            }
            ConvertJob job;
            job.inputPath = item.input.toStdString();
            job.outputPath = fileNameFromBytes(item.output);
            job.type = options.format;
            job.amounts = options.amounts;
            job.engine = options.engine;
            job.vocals = options.vocals;
            job.threads = threadsPerFile;
            // Only pushes to the locked queue and never touches the display. The index is captured
            // by value because it ends with this turn of the loop.
            job.progress = [&events, index](int percent) { events.push(Event{Event::Progress, index, percent}); };
            events.push(Event{Event::Finished, index, 100, convertFile(job, stop.get_token())});
        }
    };
    std::vector<std::jthread> pool;
    for (size_t i = 0; i < threads; ++i)
        pool.emplace_back(worker);

    size_t working = pool.size();
    while (working > 0) {
        // Asked on every round, so an interruption is noticed within about 100 ms even when no
        // events arrive. Repeating the request changes nothing.
        if (interrupted && interrupted())
            stop.request_stop();
        for (Event& e : events.take(std::chrono::milliseconds(100))) {
            // Handled before the lookup below, since this event carries -1 instead of an item
            // index.
            if (e.kind == Event::WorkerDone) {
                --working;
                continue;
            }
            const BatchItem& item = items[static_cast<size_t>(e.item)];
            switch (e.kind) {
            case Event::Started:
                display.started(e.item, item.displayName);
                break;
            case Event::Progress:
                display.progress(e.item, e.percent);
                break;
            case Event::Finished:
                if (e.result.written) {
                    ++tally.written;
                    display.written(e.item, item.displayName, item.displayOutput);
                } else {
                    ++tally.failed;
                    display.failed(e.item, item.displayName, e.result.reason);
                }
                break;
            case Event::WorkerDone:
                break;
            }
        }
        // Once per round, not per event, so a burst of progress reports costs one redraw.
        display.refresh();
    }
    pool.clear();
    // Asked once more for a signal that came after the loop's last check. After a stop, files
    // never started are counted only in the total, so the other counts can add up to less.
    tally.interrupted = stop.stop_requested() || (interrupted && interrupted());
    return tally;
}
