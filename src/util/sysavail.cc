/*
 * Accepts a figure from a JSON file only when it is positive and recent; an unreadable file,
 * malformed JSON or a stale time all end in -1.
 */
#include "util/sysavail.h"

#include <nlohmann/json.hpp>

#include "util/fs.h"

namespace tarvolk::util {

int64_t SysAvailFromFile(const std::string& path, int64_t now_ms) {
  auto data = ReadFile(path);
  if (!data) return -1;
  auto j = nlohmann::json::parse(*data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return -1;
  auto num = [&](const char* key) -> int64_t {
    auto it = j.find(key);
    // Zero for a missing or non-integer key fails the positive check below.
    if (it == j.end() || !it->is_number_integer()) return 0;
    return it->get<int64_t>();
  };
  int64_t avail = num("avail");
  int64_t ts = num("ts");
  if (avail <= 0 || ts <= 0) return -1;
  if (now_ms - ts > 60'000) return -1;
  return avail;
}

}  // namespace tarvolk::util
