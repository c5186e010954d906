// Clean: the one operation through which every front end removes files.
// Each item is judged by the safety rules, then counted (dry run), moved
// into the run's quarantine folder in the Trash, deleted for good, or, for
// the Trash itself, emptied in place.
#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "model/model.h"
#include "util/error.h"

namespace tarvolk::clean {

// How Clean removes: kQuarantine moves into the run's quarantine folder,
// kShred deletes permanently. Any other value fails every item that would
// be moved with "quarantine dir not created".
using Mode = std::string;
inline constexpr const char* kQuarantine = "quarantine";
inline constexpr const char* kShred = "shred";

// What one Clean run did. JSON: mode, applied, removed, skipped, failed,
// freed, quarantine_dir (left out when empty), errors (left out when empty).
struct Summary {
  std::string Mode;           // the mode passed in
  bool Applied = false;       // false for a dry run
  int Removed = 0;            // removed, or would be in a dry run
  int Skipped = 0;            // held back by the safety net
  int Failed = 0;             // refused by Validate or failed to remove
  int64_t Freed = 0;          // recorded sizes of the removed items, each byte once
  std::string QuarantineDir;  // the run's folder; empty when none was used
  std::vector<std::string> Errors;  // one message per failed item, in order
  int quarantined = 0;        // items moved into quarantine (not serialised)

  bool operator==(const Summary&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Summary& s);

// Judges and removes `items` in order against Roots() followed by
// `extra_roots`. With `apply` false nothing is touched and every item that
// passes the rules counts as removed. An item equal to or inside one removed
// earlier in the run counts as removed without being touched or adding to
// Freed; an item holding earlier removed ones adds only the rest of its size. Never fails as a whole: every problem
// is counted and described per item. Sequential; safe to call from several
// threads (runs started in the same second share one quarantine folder).
Summary Clean(const std::vector<model::Item>& items, const Mode& mode, bool apply,
              const std::vector<std::string>& extra_roots);

// The name of the quarantine folder of a run started at `start` (local
// time): tarvolk-YYYYMMDD-HHMMSS. Whatever else tarvolk moves into the
// Trash starts with the same name.
std::string QuarantineName(time_t start);

// The quarantine folder of a run started at `start`: home/.Trash/QuarantineName.
std::string quarantineDir(time_t start);

// Replaces every "/" and NUL character of a name by "_".
std::string sanitize(const std::string& name);

// The candidate after `candidate` for the counter `n`: the stem (the path
// up to the last "." of its last element), "-", n, then that extension.
std::string nextCandidate(const std::string& candidate, int n);

// True when `child` is `parent` or lies below it (lexically, after
// cleaning both); false when it escapes upward or cannot be compared.
bool isWithin(const std::string& parent, const std::string& child);

// True when the message, in lower case, contains "permission denied".
bool isPermissionError(const std::string& message);

// Moves the item at clean path `path` (admitted by `root`) into the folder
// `qdir`, creating it (0700, with parents) first; the result is the final
// path inside the folder. A taken name is never replaced: the next free
// candidate is used. Bundles ("…/X.app") that may not be moved for lack of
// permission go through the Finder (finderQuarantine).
Result<std::string> quarantine(const std::string& path, const std::string& root,
                               const std::string& qdir);

// Asks the Finder to move the bundle to the Trash (osascript), finds it
// there and files it into `qdir`; when that last step fails, the result is
// still a success: the bundle's path in the Trash.
Result<std::string> finderQuarantine(const std::string& bundle, const std::string& qdir);

}  // namespace tarvolk::clean
