// Saturating arithmetic for byte and file counts: sums of sizes that a
// sparse file or a hostile tree could push past 2^63 - 1 stop there instead
// of wrapping to a negative or small figure.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>


namespace tarvolk::util {

// a + b, held at INT64_MAX (or INT64_MIN) instead of overflowing.
constexpr int64_t AddSat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

// a × b for non-negative factors, held at INT64_MAX.
constexpr int64_t MulSat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<int64_t>::max();
  return r;
}

// Adds `b` to the shared counter `a` with AddSat; thread-safe.
inline void AddSat(std::atomic<int64_t>& a, int64_t b) {
  int64_t cur = a.load(std::memory_order_relaxed);
  while (!a.compare_exchange_weak(cur, AddSat(cur, b), std::memory_order_relaxed)) {
  }
}

}  // namespace tarvolk::util
