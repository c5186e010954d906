// The user's preferences file: ~/Library/Application Support/tarvolk/prefs.json.
// Read afresh by every operation that needs it; changed only through Update,
// whose load-change-save cycles are serialised across threads and processes.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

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
  // Top-level keys of the file that are none of the above, with their
  // values as JSON text, in file order: named when read (a misspelt
  // "exclude" protects nothing) and written back unchanged after the known
  // keys, so a change made by this version never drops them.
  std::vector<std::pair<std::string, std::string>> Unknown = {};
  // Set (not saved) when this reading took the file from its earlier place
  // (OldPrefsPath) because the current one had none: that path.
  std::string MovedFrom = {};

  bool operator==(const Prefs&) const = default;
};

void to_json(nlohmann::ordered_json& j, const CustomRule& r);
void to_json(nlohmann::ordered_json& j, const SmartConfig& s);
void to_json(nlohmann::ordered_json& j, const Prefs& p);

// Decodes a preferences object leniently: unknown top-level keys are kept
// in Unknown (unknown keys inside a record are ignored) and a value of the
// wrong type leaves its field as it was. No normalisation.
void DecodePrefs(const nlohmann::ordered_json& j, Prefs& p);

// The preferences file: ~/Library/Application Support/tarvolk/prefs.json
// on the Mac, $XDG_CONFIG_HOME/tarvolk/prefs.json on Linux.
std::string PrefsPath();

// Where earlier versions kept the file on Linux (the Mac's place below the
// home), read once when PrefsPath has no file: the first reading copies it
// to PrefsPath (the old file stays) and names it in MovedFrom. Empty on
// the Mac, where the place has not changed.
std::string OldPrefsPath();

// "~/" at the start replaced by the home directory (joined and cleaned);
// anything else, a bare "~" included, unchanged.
std::string expand(const std::string& path);

// A rule path or exclusion in clean lexical form after "~/" expansion; a
// value that is not absolute then (relative, a bare "~", "~user/...") is
// returned unchanged and is ignored by the scan and the cleaner.
std::string cleanEntry(const std::string& path);

// Reads the file leniently; a missing, unreadable or invalid file gives
// defaults, a field of the wrong type keeps its default. Theme becomes
// "dark" unless "light"/"dark", Lang "zh" unless "zh"/"en"; rule paths and
// exclusions go through cleanEntry. Never fails; thread-safe. Callers that
// remove files or write the preferences use Read, which fails closed.
Prefs Load();

// Reads the file strictly. A missing file gives the defaults; a file that
// exists but cannot be read as a whole (unreadable, not JSON, not an
// object, a known field of the wrong type or out of range) is the error
// "preferences file PATH cannot be read: REASON". Normalised as Load does.
// Thread-safe.
Result<Prefs> Read();

// One message per stored rule path or exclusion that is not absolute
// after expansion ("ignoring the exclusion \"x\": not an absolute path"),
// in file order, then one per unknown top-level key ("ignoring the unknown
// key \"exclude\" (did you mean \"excludes\"?)").
std::vector<std::string> IgnoredEntries(const Prefs& p);

// Writes the whole record (folder 0700, a new file 0600, two-space indent,
// no trailing newline) atomically: a crash mid-write leaves the old file.
// When the preferences file is a link (kept in a dotfiles repository), the
// file it leads to is replaced, in its own folder and keeping its mode; the
// link stays. Never replaces a file that Read cannot read (the error is
// Read's); a failed write is the error. Prefer Update for changes.
Result<void> Save(const Prefs& p);

// One serialised read-change-save cycle: holds a lock (in the process and
// an flock on a lock file beside the preferences) while it reads, calls
// `change` and saves, so no concurrent cycle's change is undone. Returns the
// record as saved, or the error of Read (then `change` is not called and
// nothing is written) or of the write.
Result<Prefs> Update(const std::function<void(Prefs&)>& change);

}  // namespace tarvolk::prefs
