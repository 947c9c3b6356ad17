/*
 * Converts files from the command line without a window. The arguments become options and then a
 * plan; items to convert go to a pool of worker threads, the others are reported at once. Workers
 * never touch the display or the counters: they push events into a queue, which the calling thread
 * drains until each worker has signed off. One atomic flag, set by a signal, stops the workers,
 * cancels running conversions and decides the exit code.
 */
#include "app/BatchCommand.h"

#include "app/BatchOptions.h"
#include "app/BatchPlan.h"
#include "app/BatchProgress.h"
#include "app/Version.h"
#include "audio/FileConverter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <signal.h>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Atomic because a signal handler writes it while the worker threads and the main thread read it.
std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted.store(true); }

void catchInterrupts()
{
    struct sigaction sa{};
    sa.sa_handler = &onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// What the workers tell the display thread, in the order it happened.
struct Event {
    // For WorkerDone the item is -1, so it must be sorted out before the item is used as an index
    // into the plan. The result has a meaning only with Finished.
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
        // held mutex.
        ready_.notify_one();
    }
    // Waits at most `wait` for events; the display refreshes in between.
    std::deque<Event> take(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate catches events pushed before the wait began as well as spurious wake-ups.
        // On a timeout the deque returned is empty.
        ready_.wait_for(lock, wait, [this] { return !events_.empty(); });
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

void printUsage(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int runBatch(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));
    // One line per failed file says why; the library warnings would repeat it
    // between the progress bars. QT_LOGGING_RULES still turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("zel.*.warning=false"));

    const int cores = std::max(1, QThread::idealThreadCount());
    const BatchParse parsed = parseBatchArguments(argumentsToStrings(argc, argv), cores);
    switch (parsed.outcome) {
    case BatchParse::Help:
    case BatchParse::Version:
        printUsage(stdout, parsed.text);
        return 0;
    case BatchParse::UsageError:
        std::fprintf(stderr, "zel: %s\n\n", parsed.message.toLocal8Bit().constData());
        printUsage(stderr, parsed.text);
        return 2;
    case BatchParse::Run:
        break;
    }
    const BatchOptions& options = parsed.options;
    const std::vector<BatchItem> items = planBatch(options);

    const bool terminal = BatchProgress::stdoutIsTerminal();
    BatchProgress display(stdout, stderr, terminal, terminal ? BatchProgress::terminalColumns() : 80);
    int written = 0, failed = 0, kept = 0;
    std::vector<int> queue;
    // Items that need no conversion are settled before a thread exists, so the queue holds only
    // plan indices of files to convert. Kept files are shown with their reason too, but counted
    // apart from failures.
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const BatchItem& item = items[static_cast<size_t>(i)];
        if (item.action == BatchItem::Convert) {
            queue.push_back(i);
            continue;
        }
        display.failed(i, item.displayName, item.reason);
        (item.action == BatchItem::Keep ? kept : failed) += 1;
    }

    catchInterrupts();
    EventQueue events;
    std::atomic<size_t> next{0};
    // Captures by reference, which holds because the pool is joined before this function returns.
    // Each worker pushes WorkerDone exactly once, as its last event.
    const auto worker = [&] {
        for (;;) {
            // Each call hands out a different position, so no two workers get the same file;
            // positions past the end just end the worker.
            const size_t at = next.fetch_add(1);
            if (at >= queue.size() || interrupted.load()) {
                events.push(Event{Event::WorkerDone, -1});
                return;
            }
            const int index = queue[at];
            const BatchItem& item = items[static_cast<size_t>(index)];
            events.push(Event{Event::Started, index});
            ConvertJob job;
            job.inputPath = item.input.toStdString();
            job.outputPath = item.output;
            job.type = options.format;
            job.tempoStep = options.tempoStep;
            job.pitchStep = options.pitchStep;
            job.cancel = &interrupted;
            // The index is captured by value as it belongs to one pass of the loop; the queue
            // outlives all workers.
            job.progress = [&events, index](int percent) { events.push(Event{Event::Progress, index, percent}); };
            // The conversion runs while this event is being built, so Finished is pushed only once
            // the file is done.
            events.push(Event{Event::Finished, index, 100, convertFile(job)});
        }
    };
    // Three files with eight jobs start three threads. An empty queue starts none, and the loop
    // below is skipped.
    const size_t threads = std::min(queue.size(), static_cast<size_t>(options.jobs));
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i)
        pool.emplace_back(worker);

    size_t working = pool.size();
    // Counts workers, not files: after an interrupt some files are never started, and waiting for
    // their events would not end.
    while (working > 0) {
        for (Event& e : events.take(std::chrono::milliseconds(100))) {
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
                    ++written;
                    display.written(e.item, item.displayName, item.output);
                } else {
                    ++failed;
                    display.failed(e.item, item.displayName, e.result.reason);
                }
                break;
            case Event::WorkerDone:
                break;
            }
        }
        display.refresh();
    }
    for (std::thread& t : pool)
        t.join();

    QString summary = QStringLiteral("%1 of %2 files written").arg(written).arg(items.size());
    if (failed > 0)
        summary += QStringLiteral(", %1 failed").arg(failed);
    if (kept > 0)
        summary += QStringLiteral(", %1 kept").arg(kept);
    if (interrupted.load())
        summary += QStringLiteral(", interrupted");
    std::printf("%s\n", summary.toLocal8Bit().constData());
    std::fflush(stdout);
    // 130 is 128 + 2, the shell's usual code for a program ended by SIGINT; it takes precedence
    // over the counts.
    if (interrupted.load())
        return 130;
    // A kept file counts as not written: three items with two written and one kept give 1. An
    // empty plan gives 0.
    return written == static_cast<int>(items.size()) ? 0 : 1;
}
