/*
 * Answers ancestor and descendant questions about the removed paths by string lookups alone, so
 * callers must pass every path in the same clean spelling.
 */
#include "clean/removed_paths.h"

#include "util/sum.h"

namespace tarvolk::clean {

bool RemovedPaths::Covers(std::string_view clean) const {
  if (paths_.contains(clean)) return true;
  // Starts past the leading slash: for /a/b/c it looks up /a, then /a/b.
  for (size_t i = clean.find('/', 1); i != std::string_view::npos; i = clean.find('/', i + 1)) {
    if (paths_.contains(clean.substr(0, i))) return true;
  }
  return false;
}

int64_t RemovedPaths::BytesBelow(std::string_view clean) const {
  // The trailing slash leaves out the path itself and siblings such as /a/bc when asked about
  // /a/b.
  const std::string below = std::string(clean) + "/";
  int64_t sum = 0;
  for (auto it = paths_.lower_bound(below); it != paths_.end() && it->first.starts_with(below);
       ++it) {
    sum = util::AddSat(sum, it->second);
  }
  return sum;
}

void RemovedPaths::Add(const std::string& clean, int64_t size) { paths_.emplace(clean, size); }

}  // namespace tarvolk::clean
