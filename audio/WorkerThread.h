#pragma once
#include <atomic>
#include <functional>
#include <thread>

// The handle of one worker thread. Window's thread only: start, ask whether
// one is held, and join (wait for it and forget it).
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { join(); }

    // False when a thread is still held or the system could not create one
    // (std::system_error, std::bad_alloc: nothing is thrown). The body must
    // not throw; if it does anyway, the exception ends the thread quietly
    // instead of the program.
    bool start(std::function<void()> body);
    bool held() const { return thread_.joinable(); }
    void join();

    // What a start runs into, so tests can take the error paths.
    enum class StartFault { None, NoThread, NoMemory };
    static void setStartFaultForTesting(StartFault fault) { startFault_ = fault; }
    // Makes every start fail as when the system has no thread to give.
    static void failStartsForTesting(bool fail) { startFault_ = fail ? StartFault::NoThread : StartFault::None; }

private:
    std::thread thread_;
    static inline std::atomic<StartFault> startFault_{StartFault::None};
};
