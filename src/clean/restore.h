// Putting quarantined items back where they were, from the quarantine
// journal (journal.h). A run is named after its quarantine folder
// ("tarvolk-20260102-030405"), with ".N" for the N-th run that shared the
// folder (two cleans of the same second).
//
// A restore never replaces anything: an item whose place is taken stays in
// quarantine (a conflict). It moves only the entry the journal recorded
// (same device, inode and type); one moved or deleted by hand, or changed,
// is reported, never guessed. Missing folders on the way back are made
// again (with the recorded modes); every folder below the item's root is
// opened without following links, as removal does, so a link planted in an
// old path fails the item and its target is never touched. Items that
// crossed volumes come back by copy-and-remove, which deletes nothing it
// has not copied. A restore holds its run's quarantine folder exclusively
// (the clean module's quarantine lock): a clean filling that folder, and
// another restore of it, exclude it.
//
// Items a run filed into a freedesktop.org Trash come back the same way and
// their .trashinfo goes with them; such a run is named like a quarantine
// folder though it has none.
//
// Everything here reads the disk; Restore with `apply` changes it. Safe
// from any thread and process.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tarvolk::clean {

// A quarantine run that still holds items. JSON: run, time, quarantine_dir,
// items, size, in_place, examples.
struct RunInfo {
  std::string Run;                    // its name
  int64_t Time = 0;                   // when it moved its first item (Unix seconds)
  std::string QuarantineDir;          // its quarantine folder
  int Items = 0;                      // items it moved into quarantine
  int64_t Size = 0;                   // their recorded sizes
  int InPlace = 0;                    // of those, still in quarantine as moved
  std::vector<std::string> Examples;  // original paths of the first few in place
};
void to_json(nlohmann::ordered_json& j, const RunInfo& r);

// How many original paths a RunInfo shows.
inline constexpr size_t kRunExamples = 3;

// The runs whose quarantine folder still holds at least one of their items
// as moved, newest first. Drops the journals of folders that are gone.
// Never fails: unreadable journals and folders give no runs.
std::vector<RunInfo> QuarantineRuns();

// One item of a restore. JSON: path, size, category, status.
struct RestoreItem {
  std::string Path;      // where it goes back to
  int64_t Size = 0;      // its recorded size
  std::string Category;  // the category it was cleaned under
  // "restored" (in a dry run: would be), "conflict" (its place is taken),
  // "missing" (no longer in quarantine), "changed" (the entry in quarantine
  // is not the one moved), "failed" (the way back or the move failed)
  std::string Status;
};
void to_json(nlohmann::ordered_json& j, const RestoreItem& i);

// What one restore did, in the manner of the clean summary. JSON: run,
// applied, restored, conflicts, missing (missing and changed items), failed,
// size, quarantine_dir, errors (left out when empty), items.
struct RestoreSummary {
  std::string Run;
  bool Applied = false;  // false for a dry run
  int Restored = 0;      // put back, or would be in a dry run
  int Conflicts = 0;
  int Missing = 0;
  int Failed = 0;
  int64_t Size = 0;  // recorded sizes of the restored items
  std::string QuarantineDir;
  std::vector<std::string> Errors;  // one message per item not restored, in order
  std::vector<RestoreItem> Items;   // every item considered, in the order handled
};
void to_json(nlohmann::ordered_json& j, const RestoreSummary& s);

// Why a restore did not start; nothing was changed.
enum class RestoreFailure {
  kUnknownRun,  // "no quarantine run named NAME (list them with: tarvolk restore)"
  kNoSuchItem,  // "not an absolute path: P" or "no item of RUN at or below P"
  kBusy,        // "quarantine folder in use by another run: DIR"
};
struct RestoreError {
  std::string message;
  RestoreFailure kind = RestoreFailure::kUnknownRun;
};

// Restores the items of run `run` (its name; a path ending in the name is
// taken too), or only those whose original path equals or lies below one
// of `paths`, newest first (the reverse of the order they left). With
// `apply` false nothing changes and the summary tells what would happen.
// Items restored earlier, and items that never left their place, are not
// part of it. An emptied quarantine folder is removed.
std::expected<RestoreSummary, RestoreError> Restore(const std::string& run,
                                                    const std::vector<std::string>& paths,
                                                    bool apply);

}  // namespace tarvolk::clean
