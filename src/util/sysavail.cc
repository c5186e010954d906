#include "util/sysavail.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "util/fs.h"
#include "util/path.h"

namespace tarvolk::util {

std::string AppDataDir() { return JoinPath(Home(), "Library/Application Support/tarvolk"); }

std::string SysAvailPath() { return JoinPath(AppDataDir(), "sysavail.json"); }

int64_t SysAvailFromFile(const std::string& path, int64_t now_ms) {
  auto data = ReadFile(path);
  if (!data) return -1;
  auto j = nlohmann::json::parse(*data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return -1;
  auto num = [&](const char* key) -> int64_t {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return 0;
    return it->get<int64_t>();
  };
  int64_t avail = num("avail");
  int64_t ts = num("ts");
  if (avail <= 0 || ts <= 0) return -1;
  if (now_ms - ts > 60'000) return -1;
  return avail;
}

int64_t SysAvailOverride() {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return SysAvailFromFile(SysAvailPath(), now);
}

}  // namespace tarvolk::util
