/*
 * Spreads numbered parts over new threads and the calling one, linked by one stop source.
 */
#include "sound/base/RunInParallel.h"

#include <thread>
#include <vector>

void runInParallel(size_t count, std::stop_token stop, const std::function<void(size_t, std::stop_source&)>& part)
{
    std::stop_source abort;
    std::stop_callback forward(stop, [&abort] { abort.request_stop(); });
    // Declared last, so destroyed first: the threads are joined while `abort` and `forward` still
    // exist.
    std::vector<std::jthread> threads;
    try {
        for (size_t k = 1; k < count; ++k)
            threads.emplace_back([&part, &abort, k] { part(k, abort); });
    } catch (...) {
        abort.request_stop();
        throw;
    }
    if (count > 0)
        part(0, abort);
}
