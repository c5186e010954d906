// The worker pool shared by the scanners and the app list: a fixed number of
// threads taking positions from one counter.
#pragma once

#include <cstddef>
#include <functional>

namespace tarvolk::util {

// Calls `fn(i)` once for every i in [0, n) on min(WorkerCount(), n) threads
// and returns when every call has finished. Calls run concurrently, so `fn`
// must only write what belongs to position i (or lock).
void ParallelFor(size_t n, const std::function<void(size_t)>& fn);

}  // namespace tarvolk::util
