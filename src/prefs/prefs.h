// The user's preferences file: ~/Library/Application Support/tarvolk/prefs.json.
// Read afresh by every operation that needs it; changed only through Update,
// whose load-change-save cycles are serialised across threads and processes.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tarvolk::prefs {

struct CustomRule {
  std::string Path;   // absolute, or beginning with "~/"
  int64_t MinMB = 0;  // 0 = no minimum
  int MinDays = 0;    // 0 = no minimum

  bool operator==(const CustomRule&) const = default;
};

struct SmartConfig {
  bool Enabled = false;
  int IntervalHours = 0;
  int64_t TrashMaxMB = 0;
  int64_t LastRun = 0;
  int64_t LastTrashRun = 0;
  std::string LastResult;
  int64_t LastFreed = 0;

  bool operator==(const SmartConfig&) const = default;
};

struct Prefs {
  std::string Theme;
  bool PermPrompted = false;
  std::string Lang;
  bool DevMode = false;
  std::vector<CustomRule> Custom;
  std::vector<std::string> Excludes;
  SmartConfig Smart;

  bool operator==(const Prefs&) const = default;
};

void to_json(nlohmann::ordered_json& j, const CustomRule& r);
void to_json(nlohmann::ordered_json& j, const SmartConfig& s);
void to_json(nlohmann::ordered_json& j, const Prefs& p);

// Decodes a preferences object leniently: unknown keys are ignored and a
// value of the wrong type leaves its field as it was. No normalisation.
void DecodePrefs(const nlohmann::ordered_json& j, Prefs& p);

// ~/Library/Application Support/tarvolk/prefs.json
std::string PrefsPath();

// "~/" at the start replaced by the home directory (joined and cleaned);
// anything else, a bare "~" included, unchanged.
std::string expand(const std::string& path);

// Reads the file; a missing, unreadable or invalid file gives defaults.
// Theme becomes "dark" unless "light"/"dark", Lang "zh" unless "zh"/"en";
// rule paths and exclusions are expanded. Never fails; thread-safe.
Prefs Load();

// Writes the whole record (folder 0700, file 0600, two-space indent, no
// trailing newline) atomically: a crash mid-write leaves the old file.
// Failures are silent. Prefer Update for changes.
void Save(const Prefs& p);

// One serialised load-change-save cycle: holds a lock (in the process and
// an flock on a lock file beside the preferences) while it loads, calls
// `change` and saves, so no concurrent cycle's change is undone. Returns the
// record as saved.
Prefs Update(const std::function<void(Prefs&)>& change);

}  // namespace tarvolk::prefs
