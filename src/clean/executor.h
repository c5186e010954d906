// Clean: the one operation through which every front end removes files.
// Each item is judged by the safety rules, then counted (dry run), moved
// into the run's quarantine folder in the Trash (on a Linux desktop: filed
// into the freedesktop.org Trash of its volume, see xdg_trash.h), deleted
// for good, or, for the Trash itself, emptied in place.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clean/journal.h"
#include "clean/remove.h"
#include "clean/xdg_trash.h"
#include "model/model.h"
#include "model/protection.h"
#include "util/error.h"
#include "util/file_id.h"

namespace tarvolk::clean {

// How Clean removes: kQuarantine moves into the run's quarantine folder,
// kShred deletes permanently. Each front end turns its own input into a
// Mode once, where it reads it (the --shred flag, a request's "mode").
enum class Mode { kQuarantine, kShred };
using enum Mode;  // clean::kQuarantine, clean::kShred

// The mode's name in JSON and messages: "quarantine" or "shred".
std::string_view ModeName(Mode mode);

// What one Clean run did. JSON: mode, applied, removed, skipped, failed,
// freed, quarantine_dir, run, errors (the last three left out when empty).
struct Summary {
  clean::Mode Mode = kQuarantine;   // the mode passed in
  bool Applied = false;             // false for a dry run
  int Removed = 0;                  // removed, or would be in a dry run
  int Skipped = 0;                  // held back by the safety net
  int Failed = 0;                   // refused by Validate or failed to remove
  int64_t Freed = 0;                // recorded sizes of the removed items, each byte once
  std::string QuarantineDir;        // the run's folder; empty when nothing is in it
  std::vector<std::string> Errors;  // one message per failed item, in order
  int quarantined = 0;              // items moved into quarantine (not serialised)
  std::string Run;                  // the run's name in the journal (written after the folder)

  bool operator==(const Summary&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Summary& s);

// Judges and removes `items` in order against Roots() followed by
// `extra_roots`. Each item is judged as written and at its real place: the
// admitting root resolved through links once per run, joined with the rest
// of the path (below the root nothing is followed); both must pass the
// protected-path check and the safety net, and neither may be the Trash
// unless the item is the Trash itself in category "trash" (then it is
// emptied in place). With `apply` false nothing is touched and every item
// that passes counts as removed. An item equal to or inside one removed
// earlier in the run counts as removed without being touched or adding to
// Freed; an item holding earlier removed ones adds only the rest of its
// size. Never fails as a whole: every problem is counted and described per
// item. Sequential; safe to call from several threads (runs started in the
// same second share one quarantine folder).
Summary Clean(const std::vector<model::Item>& items, Mode mode, bool apply,
              const std::vector<std::string>& extra_roots);

// The message of an item kept because it is no longer the file that was
// found: "changed since it was found: " + the item's path.
inline constexpr const char* kChangedSinceFound = "changed since it was found: ";

// Clean of files bound to what was found: `found[i]` is the identity of
// `items[i]` when it was found (one per item). An item is removed only while
// the entry the removal acts on, reached through the folders opened on the
// way to it, is still that file; otherwise (the file replaced or changed, or
// a folder on the way swapped for a link to another folder) it is left
// untouched and counted as skipped with kChangedSinceFound, checked both
// when judged and on the open folder right before the removal. Otherwise
// as Clean.
Summary CleanFound(const std::vector<model::Item>& items, const std::vector<util::FileId>& found,
                   Mode mode, bool apply, const std::vector<std::string>& extra_roots);

// Clean with `tables` in place of the system's protected tables (tests map
// them onto temporary folders), and the identities of CleanFound when
// `found` is given.
Summary cleanWith(const std::vector<model::Item>& items, Mode mode, bool apply,
                  const std::vector<std::string>& extra_roots, const model::ProtectedTables& tables,
                  const std::vector<util::FileId>* found = nullptr);

// The name of the quarantine folder of a run started at `start` (local
// time): tarvolk-YYYYMMDD-HHMMSS. Whatever else tarvolk moves into the
// Trash starts with the same name.
std::string QuarantineName(time_t start);

// The quarantine folder of a run started at `start`: the home Trash
// (platform::TrashDir) joined with QuarantineName.
std::string quarantineDir(time_t start);

// The earlier quarantine folders in the Trash folder `trash`: folders (not
// links) whose names begin "tarvolk-YYYYMMDD-HHMMSS", as paths, in the
// listing's order. None when the Trash cannot be listed. Reads the disk.
std::vector<std::string> quarantineFolders(const std::string& trash);

// The number of quarantineFolders(trash) that emptying it would delete:
// those no run is still filling. Reads the disk.
int countQuarantineFolders(const std::string& trash);

// The bytes that emptying the Trash folder `trash` leaves alone: the size
// of the quarantine folders that runs are still filling (quarantineInUse).
// Reads the disk.
int64_t busyQuarantineBytes(const std::string& trash);

// Replaces every "/" and NUL character of a name by "_".
std::string sanitize(const std::string& name);

// The candidate after `candidate` for the counter `n`: the stem (the path
// up to the last "." of its last element), "-", n, then that extension. A
// last element that would pass `max` bytes loses bytes at the end of its
// stem (whole characters), and the extension too when it leaves no stem.
std::string nextCandidate(const std::string& candidate, int n, size_t max = 255);

// True when `child` is `parent` or lies below it (lexically, after
// cleaning both); false when it escapes upward or cannot be compared.
bool isWithin(const std::string& parent, const std::string& child);

// True when the message, in lower case, contains "permission denied".
bool isPermissionError(const std::string& message);

// The quarantine folder of one run and the run's journal in it: created on
// first use (0700, with its parents) and held until the run ends, so that
// emptying the Trash, a restore and the end of another run started in the
// same second leave it alone (see holdQuarantine). Two runs of the same
// second share the folder (each its own run in the journal); when the name
// is taken by something that is not a usable folder (a file, a link), the
// next free name "NAME-1", "NAME-2"... is taken. Not thread-safe; one per
// run.
class QuarantineFolder {
 public:
  explicit QuarantineFolder(std::string planned) : planned_(std::move(planned)) {}
  // The open folder, creating it on the first call; the error of the
  // creation otherwise ("quarantine dir not created" when none is planned).
  Result<int> Open();
  // The folder in use: the planned one until Open has picked another.
  const std::string& Path() const { return path_.empty() ? planned_ : path_; }
  // The run's journal, opened with the folder on first use.
  Result<JournalWriter*> Journal();
  // The run's name in the journal; empty before the first record.
  std::string RunName() const { return journal_.RunName(); }
  // Writes the journal to the disk and closes it (the end of the run).
  void CloseJournal() { journal_.Close(); }
  // Removes the folder when it is empty and no other run holds it; for the
  // end of a run that quarantined nothing. Failures are ignored.
  void RemoveIfUnused();

  // Set when a failed move left part of an item in the folder.
  bool kept_copy = false;

 private:
  std::string planned_;
  std::string path_;
  Fd fd_;
  JournalWriter journal_;
  bool journaled_ = false;
};

// Moves the item at clean path `path` (admitted by `root`) into the run's
// folder; the result is the final path inside the folder. A taken name is
// never replaced: the next free candidate is used, shortened to fit the
// file-name limit. Bundles ("…/X.app") that may not be moved for lack of
// permission go through the Finder (finderQuarantine). The item's record
// (`note`; its path is `path` when the note has none) is in the run's
// journal before anything moves: an item whose record cannot be written
// stays ("quarantine journal: REASON"). With `found`, only while the entry
// is still that file (else kChangedSinceFound, and `*changed` is set).
Result<std::string> quarantine(const std::string& path, const std::string& root,
                               QuarantineFolder& folder, const ItemNote& note = {},
                               const util::FileId* found = nullptr, bool* changed = nullptr);

// Asks the Finder to move the bundle to the Trash (osascript) and files it
// into the run's folder. The bundle's device and inode are read before: the
// trashed bundle is the path the Finder reports, or the entry of the home
// Trash with that identity, never an entry found by its name alone ("finder
// delete succeeded but bundle not found in Trash: %s" otherwise). When the
// last step fails, the result is still a success: the bundle's path in the
// Trash.
Result<std::string> finderQuarantine(const std::string& bundle, QuarantineFolder& folder);

// The Trash folders one run files items into on a Linux desktop, and the
// run's journal (named like a quarantine folder: QuarantineName). Each
// Trash is opened on first use and its files/ held for the run
// (holdQuarantine), so that emptying it leaves this run's items alone and
// waits for no one. Not thread-safe; one per run.
class TrashRun {
 public:
  TrashRun(std::string name, std::string home_trash)
      : name_(std::move(name)), home_trash_(std::move(home_trash)) {}
  // The Trash for an item at the real path `path` on the device `dev`:
  // its volume's (TrashDirFor), or the home Trash when that one cannot be
  // opened.
  Result<TrashBin*> BinFor(const std::string& path, dev_t dev);
  // The run's journal, opened on first use.
  Result<JournalWriter*> Journal();
  std::string RunName() const { return journal_.RunName(); }
  // The Trash folders opened so far.
  std::vector<const TrashBin*> Bins() const;
  // The Trash folder of the first item filed; "" before it.
  const std::string& FirstDir() const { return first_; }
  // Notes the name `name` of files/ of `bin` as this run's.
  void Filed(TrashBin& bin, const std::string& name);
  // Closes the journal; drops it when it records nothing left.
  void Finish();

 private:
  std::string name_, home_trash_, first_;
  std::map<std::string, TrashBin> bins_;
  JournalWriter journal_;
};

// Files the item at clean path `path` (admitted by `root`) into the Trash
// of its volume for `run`: its .trashinfo is made first in info/ with
// O_EXCL under the first free name (the name claimed), the journal record
// next, then the item is renamed into files/ under that name, never
// replacing an entry; a failed move takes its .trashinfo away again. The
// result is the item's path in files/. The .trashinfo's Path is absolute in
// the home Trash and relative to the volume's top folder in a volume Trash.
// With `found`, as quarantine.
Result<std::string> trashItem(const std::string& path, const std::string& root, TrashRun& run,
                              const ItemNote& note = {}, const util::FileId* found = nullptr,
                              bool* changed = nullptr);

// For tests: called after each move into quarantine has succeeded and
// before the journal hears how it went (a test kills its process there).
void setAfterMoveHook(void (*hook)());

}  // namespace tarvolk::clean
