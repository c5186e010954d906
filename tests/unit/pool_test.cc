/*
 * Runs ParallelFor over 0, 1, 2 and 1000 positions and checks with atomic counters that each index
 * is visited exactly once.
 */
#include "util/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tarvolk::util {
namespace {

TEST(ParallelFor, EveryPositionExactlyOnce) {
  for (size_t n : {0, 1, 2, 1000}) {
    std::vector<std::atomic<int>> seen(n);
    ParallelFor(n, [&](size_t i) { seen[i]++; });
    for (size_t i = 0; i < n; i++) EXPECT_EQ(seen[i].load(), 1) << n << " " << i;
  }
}

}  // namespace
}  // namespace tarvolk::util
