// The junk scan: runs one task per selected category, merges the findings,
// drops excluded paths and sorts by category order and size. Read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "platform/places.h"
#include "prefs/prefs.h"

namespace tarvolk::scan {

struct Options {
  std::vector<std::string> Categories;  // empty: all ScanCategories
  int64_t MinSize = 0;                  // bytes; <= 0: no minimum
  int DownloadsDays = 0;                // <= 0: installers of any age
  std::vector<prefs::CustomRule> Custom;
  std::vector<std::string> Excludes;  // absolute paths dropped from the result
};

using Labeled = platform::Labeled;  // label, path

// The scan. Never fails; unreadable locations contribute nothing. Safe to
// call from several threads at once.
std::vector<model::Item> Run(const Options& opts);

// Called after each category task ends: tasks done, tasks in all, and the
// bytes found so far. Called from the scan's tasks, one call at a time.
using ScanProgress = std::function<void(int done, int total, int64_t bytes)>;

// Run, reporting progress to `progress` (may be empty).
std::vector<model::Item> RunWithProgress(const Options& opts, const ScanProgress& progress);

// Loads the preferences (afresh) into opts.Custom and opts.Excludes and
// returns CustomRuleRoots of the rules: the extra roots a clean of the
// scan's findings may use. Unreadable preferences give no rules, no
// exclusions and no roots.
std::vector<std::string> ApplyPrefs(Options& opts);

// The same with preferences the caller has read (prefs::Read, to fail
// closed on a damaged file).
std::vector<std::string> ApplyPrefs(Options& opts, prefs::Prefs p);

// True when the category has a runner in the scan table.
bool HasRunner(const std::string& category);

// One item per entry of `root` (files, folders, links), sized on
// WorkerCount() workers; entries below `min_size` dropped; largest first.
std::vector<model::Item> scanDirEntries(const std::string& root, const std::string& category,
                                        int64_t min_size);

// scanDirEntries of the entries of `folder` that it selects (name
// suffixes, names skipped).
std::vector<model::Item> scanEntriesOf(const platform::EntryFolder& folder,
                                       const std::string& category, int64_t min_size);

// One item per log file of `root` and its folders down to three levels
// (links not followed): files ending in ".log" or rotated logs, or, with
// `rotated_only`, rotated and compressed logs alone (never a live log).
// Nothing when the root is missing or not sound (clean::RootJudge).
std::vector<model::Item> scanLogFiles(const std::string& root, const std::string& category,
                                      bool rotated_only, int64_t min_size);

// True for the name of a rotated or compressed log: ".gz", ".xz", ".bz2",
// ".zst", ".lz4", ".z", ".old", a numbered one ("syslog.1") or a dated one
// ("messages-20250101").
bool isRotatedLog(std::string_view name);

// One "high" item per existing location, with its label as detail.
std::vector<model::Item> scanFixed(const std::vector<Labeled>& pairs, const std::string& category,
                                   int64_t min_size);

// The home Trash (platform::TrashDir) and, on Linux, the mounted volumes'
// Trash folders (platform::VolumeTrashes), each as one item when its size is
// above 0 (and at least min_size).
std::vector<model::Item> scanTrash(int64_t min_size);

// Installer files directly inside home/Downloads, at least `days` old.
std::vector<model::Item> scanDownloads(const std::string& home, int days, int64_t min_size);

// Non-Apple launchd property lists of the three launchd folders.
std::vector<model::Item> scanStartupItems();
// The same over the given (label, folder) pairs.
std::vector<model::Item> scanStartupItemsIn(const std::vector<Labeled>& folders);

// The startup items of a Linux desktop user: the autostart entries of
// $XDG_CONFIG_HOME/autostart (*.desktop files and links; Detail
// "~/.config/autostart · " + the entry's Name, else its id) and the user's
// own systemd units, the regular unit files (.service, .timer, .socket,
// .path) of $XDG_CONFIG_HOME/systemd/user and $XDG_DATA_HOME/systemd/user
// (Detail "systemd user unit · " + the file name). Links there are the
// enablement of units that packages install, and masks: never listed.
// Confidence "medium"; in name order per folder.
std::vector<model::Item> scanLinuxStartupItems(const platform::Places& places);

// The job label of a launchd property list; its file name when unreadable.
std::string launchLabel(const std::string& path);

// The user's exclusions, prepared for matching. An exclusion covers the
// path it names, everything below it and every folder that holds it
// (removing the folder would remove it too); "/" covers everything. Names
// compare as the Mac's volumes compare them (util::FoldName: any letter
// case, composed or decomposed characters), and places both as written and
// where their links lead: an exclusion written through a link covers the
// folder the link leads to, and one written at that folder covers it when
// it is reached through a link. A path is judged at its own place (a final
// link is the path itself, as a removal treats it). Entries that are empty
// or not absolute are ignored. Reads the file system (to resolve links,
// each folder once); not thread-safe.
class Exclusions {
 public:
  explicit Exclusions(const std::vector<std::string>& excludes);
  bool empty() const { return keys_.empty(); }
  bool covers(const std::string& path);

 private:
  const std::string& realFolder(const std::string& folder);
  std::vector<std::string> keys_;
  std::map<std::string, std::string, std::less<>> folders_;
};

// Exclusions(excludes).covers(path), for a single question.
bool excluded(const std::string& path, const std::vector<std::string>& excludes);

// Position in ScanCategories; 14 for any other name.
int categoryOrder(const std::string& category);

// The developer and photos location tables (label, path below the home).
const std::vector<Labeled>& developerPaths();
const std::vector<Labeled>& photosPaths();

// Sorts by categoryOrder, then size (largest first).
void SortItems(std::vector<model::Item>& items);

}  // namespace tarvolk::scan
