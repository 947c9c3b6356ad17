#pragma once
#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

// The handle of one worker thread, for its owner's thread: start it, ask
// whether it still works, ask it to stop. The body gets the thread's stop
// token; a stop request (a closing window, a stop of playback) reaches it
// only through that. The handle joins its thread when the next one starts
// and when it is destroyed.
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { stopAndJoin(); }

    // False when a thread still works or the system could not create one
    // (std::system_error, std::bad_alloc: nothing is thrown). The body must
    // not throw; if it does anyway, the exception ends the thread quietly
    // instead of the program.
    bool start(std::function<void(std::stop_token)> body);
    // Until the body has called finished() (or returned): the work is not
    // over, and a new start is refused.
    bool held() const { return thread_.joinable() && !finished_.load(); }
    // Called by the body once its outcome is decided, just before it
    // reports: from then on the task may start again (the next start waits
    // for the few instructions left).
    void finished() { finished_.store(true); }
    void requestStop() { thread_.request_stop(); }
    void stopAndJoin();
    // Waits for the thread without asking it to stop.
    void join();

    // What a start runs into, so tests can take the error paths.
    enum class StartFault { None, NoThread, NoMemory };
    static void setStartFaultForTesting(StartFault fault) { startFault_ = fault; }

private:
    std::jthread thread_;
    std::atomic<bool> finished_{false};
    static inline std::atomic<StartFault> startFault_{StartFault::None};
};
