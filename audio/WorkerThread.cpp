#include "audio/WorkerThread.h"

#include <cerrno>
#include <new>
#include <system_error>

bool WorkerThread::start(std::function<void()> body)
{
    if (held())
        return false;
    try {
        switch (startFault_.load()) {
        case StartFault::NoThread:
            throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused for a test");
        case StartFault::NoMemory:
            throw std::bad_alloc();
        case StartFault::None:
            break;
        }
        thread_ = std::thread([run = std::move(body)] {
            try {
                run();
            } catch (...) {
                // Each worker turns its own failures into its result message;
                // this only keeps a missed one from ending the program.
            }
        });
    } catch (...) {
        return false;
    }
    return true;
}

void WorkerThread::join()
{
    if (thread_.joinable())
        thread_.join();
}
