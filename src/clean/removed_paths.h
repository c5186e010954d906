// The paths one clean run has removed so far, with the sizes their items
// recorded. Scanners may report one folder twice (two categories) or a
// folder and something inside it: what an earlier item took is gone, and
// its bytes are counted once. Kept sorted, so what lies below a path is one
// range and its ancestors a few lookups: a run of thousands of items does
// not compare every pair. Pure bookkeeping, no file-system access; not
// thread-safe (one per run).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tarvolk::clean {

class RemovedPaths {
 public:
  // True when `clean` (a clean absolute path) was removed, or lies below a
  // removed path.
  bool Covers(std::string_view clean) const;
  // The recorded bytes of the removed paths strictly below `clean`
  // (saturating).
  int64_t BytesBelow(std::string_view clean) const;
  // Records `clean` as removed with its item's recorded `size`.
  void Add(const std::string& clean, int64_t size);

 private:
  std::map<std::string, int64_t, std::less<>> paths_;
};

}  // namespace tarvolk::clean
