#include "util/pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "util/walk.h"

namespace tarvolk::util {

void ParallelFor(size_t n, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < n; i = next++) fn(i);
  };
  size_t threads = std::min(static_cast<size_t>(WorkerCount()), n);
  std::vector<std::jthread> pool;
  for (size_t t = 1; t < threads; t++) pool.emplace_back(work);
  work();  // the caller's thread is one of the workers; the pool joins on return
}

}  // namespace tarvolk::util
