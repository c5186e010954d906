// Saturating arithmetic for byte and file counts: sums of sizes that a
// sparse file or a hostile tree could push past 2^63 - 1 stop there instead
// of wrapping to a negative or small figure.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "util/path.h"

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

// The bytes the items hold, each byte once: an item whose path equals or
// lies inside another item's (one folder listed by two categories, or a
// folder and something in it) adds nothing of its own. Sums saturate.
// Pure; thread-safe. The dashboard's junk total uses it too.
inline int64_t UniqueSize(const std::vector<model::Item>& items) {
  std::vector<std::pair<std::string, int64_t>> paths;
  paths.reserve(items.size());
  for (const auto& it : items) paths.emplace_back(CleanPath(it.Path), it.Size);
  // With "/" below every other byte a folder sorts right before everything
  // inside it, so each item only needs comparing with the last one counted.
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  std::sort(paths.begin(), paths.end(), [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end(),
                                        [&](char x, char y) { return rank(x) < rank(y); });
  });
  int64_t total = 0;
  const std::string* top = nullptr;
  for (const auto& [path, size] : paths) {
    if (top != nullptr && UnderRoot(path, *top)) continue;
    top = &path;
    total = AddSat(total, std::max<int64_t>(size, 0));
  }
  return total;
}

}  // namespace tarvolk::util
