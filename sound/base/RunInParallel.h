#pragma once
#include <cstddef>
#include <functional>
#include <stop_token>

// Runs part(k, abort) for k in [0, count): part 0 on the calling thread, the
// others on threads of their own; returns when all have ended. `abort` is
// shared by the parts and stopped when `stop` is; a part that fails stops
// it to end the others early. Parts must not throw. If a thread cannot be
// started, the parts already running are stopped and that error is raised
// once they have ended.
void runInParallel(size_t count, std::stop_token stop, const std::function<void(size_t, std::stop_source&)>& part);
