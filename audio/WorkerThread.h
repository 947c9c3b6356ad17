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

    // False when a thread is still held or the system could not create one.
    bool start(std::function<void()> body);
    bool held() const { return thread_.joinable(); }
    void join();

    // Makes every start fail, so tests can take the error paths.
    static void failStartsForTesting(bool fail) { failStarts_ = fail; }

private:
    std::thread thread_;
    static inline std::atomic<bool> failStarts_{false};
};
