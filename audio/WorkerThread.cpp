#include "audio/WorkerThread.h"

#include <system_error>

bool WorkerThread::start(std::function<void()> body)
{
    if (held() || failStarts_)
        return false;
    try {
        thread_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerThread::join()
{
    if (thread_.joinable())
        thread_.join();
}
