/*
 * Runs one body at a time on a jthread: start() refuses while the last body is unfinished,
 * otherwise joins what is left of it, launches the new one and turns a failed launch into false.
 */
#include "sound/base/WorkerThread.h"

#include <cerrno>
#include <new>
#include <system_error>

bool WorkerThread::start(std::function<void(std::stop_token)> body)
{
    if (held())
        return false;
    join();
    try {
        switch (startFault_.load()) {
        case StartFault::NoThread:
            throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused for a test");
        case StartFault::NoMemory:
            throw std::bad_alloc();
        case StartFault::None:
            break;
        }
        // Cleared before the thread exists: a short body may finish before the assignment below
        // returns, and clearing the flag afterwards would wipe out its true.
        finished_.store(false);
        thread_ = std::jthread([this, run = std::move(body)](std::stop_token stop) {
            try {
                run(stop);
            } catch (...) {
                // Each worker turns its own failures into its report; this
                // only keeps a missed one from ending the program.
            }
            finished_.store(true);
        });
    } catch (...) {
        finished_.store(true);
        return false;
    }
    return true;
}

void WorkerThread::stopAndJoin()
{
    requestStop();
    join();
}

void WorkerThread::join()
{
    if (thread_.joinable())
        thread_.join();
}
