#include "prefs/prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "util/fs.h"
#include "util/json_text.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sysavail.h"

namespace tarvolk::prefs {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const CustomRule& r) {
  j = ordered_json::object();
  j["path"] = r.Path;
  if (r.MinMB != 0) j["min_mb"] = r.MinMB;
  if (r.MinDays != 0) j["min_days"] = r.MinDays;
}

void to_json(ordered_json& j, const SmartConfig& s) {
  j = ordered_json::object();
  j["enabled"] = s.Enabled;
  if (s.IntervalHours != 0) j["interval_hours"] = s.IntervalHours;
  if (s.TrashMaxMB != 0) j["trash_max_mb"] = s.TrashMaxMB;
  if (s.LastRun != 0) j["last_run"] = s.LastRun;
  if (s.LastTrashRun != 0) j["last_trash_run"] = s.LastTrashRun;
  if (!s.LastResult.empty()) j["last_result"] = s.LastResult;
  if (s.LastFreed != 0) j["last_freed"] = s.LastFreed;
}

void to_json(ordered_json& j, const Prefs& p) {
  j = ordered_json::object();
  if (!p.Theme.empty()) j["theme"] = p.Theme;
  if (p.PermPrompted) j["perm_prompted"] = p.PermPrompted;
  if (!p.Lang.empty()) j["lang"] = p.Lang;
  if (p.DevMode) j["dev_mode"] = p.DevMode;
  if (!p.Custom.empty()) j["custom"] = p.Custom;
  if (!p.Excludes.empty()) j["excludes"] = p.Excludes;
  j["smartclean"] = p.Smart;
}

namespace {

// Field readers that leave the target alone on a missing key or wrong type.
void Read(const ordered_json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
void Read(const ordered_json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}
template <class Int>
void ReadInt(const ordered_json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) out = static_cast<Int>(v);
    return;
  }
  auto v = it->get<int64_t>();
  if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) {
    out = static_cast<Int>(v);
  }
}

void DecodeRule(const ordered_json& j, CustomRule& r) {
  if (!j.is_object()) return;
  Read(j, "path", r.Path);
  ReadInt(j, "min_mb", r.MinMB);
  ReadInt(j, "min_days", r.MinDays);
}

void DecodeSmart(const ordered_json& j, SmartConfig& s) {
  if (!j.is_object()) return;
  Read(j, "enabled", s.Enabled);
  ReadInt(j, "interval_hours", s.IntervalHours);
  ReadInt(j, "trash_max_mb", s.TrashMaxMB);
  ReadInt(j, "last_run", s.LastRun);
  ReadInt(j, "last_trash_run", s.LastTrashRun);
  Read(j, "last_result", s.LastResult);
  ReadInt(j, "last_freed", s.LastFreed);
}

std::mutex& CycleMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void DecodePrefs(const ordered_json& j, Prefs& p) {
  if (!j.is_object()) return;
  Read(j, "theme", p.Theme);
  Read(j, "perm_prompted", p.PermPrompted);
  Read(j, "lang", p.Lang);
  Read(j, "dev_mode", p.DevMode);
  if (auto it = j.find("custom"); it != j.end()) {
    if (it->is_array()) {
      p.Custom.clear();
      for (const auto& r : *it) {
        CustomRule rule;
        DecodeRule(r, rule);
        p.Custom.push_back(std::move(rule));
      }
    } else if (it->is_null()) {
      p.Custom.clear();
    }
  }
  if (auto it = j.find("excludes"); it != j.end()) {
    if (it->is_array()) {
      p.Excludes.clear();
      for (const auto& e : *it) p.Excludes.push_back(e.is_string() ? e.get<std::string>() : "");
    } else if (it->is_null()) {
      p.Excludes.clear();
    }
  }
  if (auto it = j.find("smartclean"); it != j.end()) DecodeSmart(*it, p.Smart);
}

std::string PrefsPath() { return util::JoinPath(util::AppDataDir(), "prefs.json"); }

std::string expand(const std::string& path) {
  if (util::StartsWith(path, "~/")) return util::JoinPath(util::Home(), path.substr(2));
  return path;
}

Prefs Load() {
  Prefs p;
  if (auto data = util::ReadFile(PrefsPath())) {
    auto j = ordered_json::parse(*data, nullptr, false);
    if (!j.is_discarded()) DecodePrefs(j, p);
  }
  if (p.Theme != "light" && p.Theme != "dark") p.Theme = "dark";
  if (p.Lang != "zh" && p.Lang != "en") p.Lang = "zh";
  for (auto& r : p.Custom) r.Path = expand(r.Path);
  for (auto& e : p.Excludes) e = expand(e);
  return p;
}

void Save(const Prefs& p) {
  if (!util::MakeDirs(util::AppDataDir(), 0700)) return;
  ordered_json j = p;
  (void)util::WriteFileAtomic(PrefsPath(), util::JSONText(j, 2), 0600);
}

Prefs Update(const std::function<void(Prefs&)>& change) {
  std::lock_guard lock(CycleMutex());
  int fd = -1;
  if (util::MakeDirs(util::AppDataDir(), 0700)) {
    std::string lock_path = util::JoinPath(util::AppDataDir(), "prefs.lock");
    fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  Prefs p = Load();
  change(p);
  Save(p);
  if (fd >= 0) close(fd);  // closing releases the flock
  return p;
}

}  // namespace tarvolk::prefs
