#include "clean/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "clean/copy.h"
#include "clean/executor.h"
#include "clean/journal.h"
#include "clean/remove.h"
#include "clean/rules.h"
#include "platform/places.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/sum.h"

namespace tarvolk::clean {

void to_json(nlohmann::ordered_json& j, const RunInfo& r) {
  j = nlohmann::ordered_json::object();
  j["run"] = r.Run;
  j["time"] = r.Time;
  j["quarantine_dir"] = r.QuarantineDir;
  j["items"] = r.Items;
  j["size"] = r.Size;
  j["in_place"] = r.InPlace;
  j["examples"] = r.Examples;
}

void to_json(nlohmann::ordered_json& j, const RestoreItem& i) {
  j = nlohmann::ordered_json::object();
  j["path"] = i.Path;
  j["size"] = i.Size;
  j["category"] = i.Category;
  j["status"] = i.Status;
}

void to_json(nlohmann::ordered_json& j, const RestoreSummary& s) {
  j = nlohmann::ordered_json::object();
  j["run"] = s.Run;
  j["applied"] = s.Applied;
  j["restored"] = s.Restored;
  j["conflicts"] = s.Conflicts;
  j["missing"] = s.Missing;
  j["failed"] = s.Failed;
  j["size"] = s.Size;
  j["quarantine_dir"] = s.QuarantineDir;
  if (!s.Errors.empty()) j["errors"] = s.Errors;
  j["items"] = s.Items;
}

namespace {

constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string trashFolder(const std::string& folder_name) {
  return util::JoinPath(platform::TrashDir(), folder_name);
}

// The folder an entry went into: its run's quarantine folder, or files/ of
// the Trash it was filed into.
std::string folderOf(const JournalRun& run, const JournalEntry& e) {
  return e.trash.empty() ? trashFolder(run.folder_name) : trashFiles(e);
}

std::string inQuarantine(const JournalRun& run, const JournalEntry& e) {
  return folderOf(run, e) + "/" + e.to;
}

// True when the run filed its items into Trash folders of their own.
bool filedRun(const JournalRun& run) {
  return !run.entries.empty() && !run.entries.front().trash.empty();
}

// The folders the entries of a run went into, each opened once without
// following a link; with `hold`, each held for the caller (holdQuarantine),
// so an emptying of that Trash waits for no one and leaves it alone.
class EntryFolders {
 public:
  EntryFolders(const JournalRun& run, bool hold) : run_(run), hold_(hold) {}
  // The open folder of `e`, or -1 when it cannot be opened.
  int fd(const JournalEntry& e) {
    auto [it, fresh] = fds_.try_emplace(folderOf(run_, e));
    if (fresh) {
      it->second = Fd(open(it->first.c_str(), kFolderOpen));
      if (hold_ && it->second.get() >= 0) (void)holdQuarantine(it->second.get());
    }
    return it->second.get();
  }

 private:
  const JournalRun& run_;
  bool hold_;
  std::map<std::string, Fd> fds_;
};

// Deletes the .trashinfo of an entry filed into a Trash and put back.
void dropTrashInfo(const JournalEntry& e) {
  Fd info(open(util::JoinPath(e.trash, "info").c_str(), kFolderOpen));
  if (info.get() >= 0) (void)unlinkat(info.get(), (e.to + ".trashinfo").c_str(), 0);
}

// Where a recorded item is now, seen from its quarantine folder `qfd`.
enum class Place {
  kInPlace,  // in quarantine as it was moved
  kUnmoved,  // never left its original place (its record came before a move that did not happen)
  kGone,     // neither: moved or deleted by hand
  kChanged,  // something else holds its name in quarantine
  kNotThere  // the journal says it is not in the folder (failed half-way, or left by the Finder)
};

// Entries that belong to the run's items: not failed, not restored.
bool counts(const JournalEntry& e) {
  return e.state != EntryState::kFailed && e.state != EntryState::kRestored;
}

Place placeOf(const JournalEntry& e, int qfd) {
  if (e.state == EntryState::kPartial || e.state == EntryState::kOutside) return Place::kNotThere;
  struct stat st;
  if (fstatat(qfd, e.to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return entryIdAt(qfd, e.to.c_str(), st) == e.id ? Place::kInPlace : Place::kChanged;
  }
  if (lstat(e.real.c_str(), &st) == 0 && entryIdAt(AT_FDCWD, e.real.c_str(), st) == e.id) {
    return Place::kUnmoved;
  }
  return Place::kGone;
}

// The run named `name` (or a path ending in it), read afresh.
std::optional<JournalRun> findRun(const std::string& name) {
  const std::string want = name.find('/') == std::string::npos ? name : util::BaseName(name);
  for (auto& run : readRuns()) {
    if (run.name == want) return std::move(run);
  }
  return std::nullopt;
}

// What a restore of one entry would do, judged alike in the dry run and
// the real one.
struct Judged {
  std::string status;     // as RestoreItem::Status; empty: leave it out (not moved)
  std::string message;    // for Errors when not restored
  bool make_way = false;  // folders on the way back are missing
};

Judged judged(std::string status, std::string message) {
  return Judged{std::move(status), std::move(message), false};
}

Judged judgeEntry(const JournalRun& run, const JournalEntry& e, int qfd) {
  const std::string q = inQuarantine(run, e);
  switch (placeOf(e, qfd)) {
    case Place::kUnmoved: return judged("", "");
    case Place::kNotThere:
      if (e.state == EntryState::kOutside) {
        return judged("missing", e.real + ": left by the Finder at " + e.outside +
                                     "; put it back from the Trash");
      }
      return judged("missing",
                    e.real + ": only part of it reached " + q + "; the rest is still at its place");
    case Place::kGone:
      return judged("missing", e.real + ": no longer in quarantine (moved or deleted): " + q);
    case Place::kChanged:
      return judged("changed", e.real + ": not the item that was quarantined: " + q);
    case Place::kInPlace: break;
  }
  // The journal is the user's own file, but a restore still goes only to a
  // place a clean could have taken it from.
  const std::string real = util::CleanPath(e.real);
  if (real != e.real || real.empty() || real[0] != '/' || isProtected(real) ||
      (real != e.root && !util::UnderRoot(real, e.root))) {
    return judged("failed", e.real + ": not a place to restore to");
  }
  auto a = openParent(e.real, e.root);
  if (!a) {
    if (a.error().code == ENOENT) return Judged{"restored", "", true};
    return judged("failed", e.real + ": " + a.error().message);
  }
  struct stat st;
  if (fstatat(a->parent.get(), a->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return judged("conflict", e.real + ": its place is taken; it stays at " + q);
  }
  return judged("restored", "");
}

// Makes the folder `name` in the open folder `dir` (shown as `path`) unless
// it exists, with `mode` (0: 0700) when made, and opens it without
// following a link.
OpResult<Fd> makeFolderAt(const Anchor& a, uint32_t mode) {
  bool made = mkdirat(a.parent.get(), a.name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return std::unexpected(sysError("mkdir", a.path, errno));
  auto fd = openDirAt(a);
  if (!fd) return fd;
  if (made && mode != 0 && fchmod(fd->get(), mode) != 0) {
    return std::unexpected(sysError("chmod", a.path, errno));
  }
  return fd;
}

// Makes the missing folders from the entry's root down to its parent, each
// reached from the one above without following links.
OpResult<void> makeWay(const JournalEntry& e) {
  auto modeAt = [&](size_t i) { return i < e.modes.size() ? e.modes[i] : 0u; };
  if (e.real == e.root) return {};  // the item was its own root: its parent is the system's
  Fd root(open(e.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    if (errno != ENOENT) return std::unexpected(sysError("open", e.root, errno));
    // The root itself is gone (its place is the user's own setup, found as
    // the system finds it): made again with its parents.
    if (auto r = util::MakeDirs(util::DirName(e.root), 0700); !r) {
      return std::unexpected(OpError{EIO, r.error().message});
    }
    auto parent = openParent(e.root, e.root);
    if (!parent) return std::unexpected(parent.error());
    auto fd = makeFolderAt(*parent, modeAt(0));
    if (!fd) return std::unexpected(fd.error());
  }
  const std::string parent = util::DirName(e.real);
  size_t i = 1;
  for (size_t at = parent.find('/', e.root.size()); at != std::string::npos && at < parent.size();
       at = parent.find('/', at + 1), i++) {
    size_t end = parent.find('/', at + 1);
    const std::string dir = parent.substr(0, end);
    auto a = openParent(dir, e.root);
    if (!a) return std::unexpected(a.error());
    auto fd = makeFolderAt(*a, modeAt(i));
    if (!fd) return std::unexpected(fd.error());
  }
  return {};
}

// Moves the entry back; a failure is the message for Errors and the status.
Judged moveBack(const JournalRun& run, const JournalEntry& e, int qfd, bool make_way) {
  const std::string q = inQuarantine(run, e);
  if (make_way) {
    if (auto r = makeWay(e); !r) return judged("failed", e.real + ": " + r.error().message);
  }
  auto dest = openParent(e.real, e.root);
  if (!dest) return judged("failed", e.real + ": " + dest.error().message);
  Anchor from;
  from.parent = Fd(fcntl(qfd, F_DUPFD_CLOEXEC, 0));
  if (from.parent.get() < 0) return judged("failed", sysError("open", q, errno).message);
  from.name = e.to;
  from.path = q;
  CopyOutcome out;
  auto moved = move(from, dest->parent.get(), dest->name, e.real, dirId(dest->parent.get()), &out);
  if (moved) return judged("restored", "");
  if (moved.error().code == EEXIST && !out.created) {
    return judged("conflict", e.real + ": its place is taken; it stays at " + q);
  }
  if (out.source_removed > 0) {
    return judged("failed", e.real + ": " + moved.error().message +
                                "; partly restored, the rest stays at " + q);
  }
  if (out.created) (void)removeAt(dest->parent.get(), dest->name, e.real);
  return judged("failed", e.real + ": " + moved.error().message);
}

void countItem(RestoreSummary& s, const JournalEntry& e, const Judged& j) {
  s.Items.push_back(RestoreItem{e.real, e.size, e.category, j.status});
  if (j.status == "restored") {
    s.Restored++;
    s.Size = util::AddSat(s.Size, e.size);
    return;
  }
  if (j.status == "conflict") s.Conflicts++;
  if (j.status == "missing" || j.status == "changed") s.Missing++;
  if (j.status == "failed") s.Failed++;
  s.Errors.push_back(j.message);
}

// The entries of `run` that the restore covers, newest first; the error
// names the first of `paths` that covers none.
std::expected<std::vector<const JournalEntry*>, RestoreError> selected(
    const JournalRun& run, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (p.empty() || p[0] != '/') {
      return std::unexpected(
          RestoreError{"not an absolute path: " + p, RestoreFailure::kNoSuchItem});
    }
  }
  std::vector<const JournalEntry*> out;
  std::vector<bool> used(paths.size(), false);
  for (auto it = run.entries.rbegin(); it != run.entries.rend(); ++it) {
    if (!counts(*it)) continue;
    bool take = paths.empty();
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string p = util::CleanPath(paths[i]);
      if (isWithin(p, it->path) || isWithin(p, it->real)) take = used[i] = true;
    }
    if (take) out.push_back(&*it);
  }
  for (size_t i = 0; i < paths.size(); i++) {
    if (!used[i]) {
      return std::unexpected(RestoreError{"no item of " + run.name + " at or below " + paths[i],
                                          RestoreFailure::kNoSuchItem});
    }
  }
  return out;
}

// Removes the run's quarantine folder (open as `qfd`, held exclusively)
// when the restore left it empty, and then its journal.
void removeIfEmpty(const JournalRun& run, int qfd) {
  const std::string dir = trashFolder(run.folder_name);
  struct stat held, now;
  if (fstat(qfd, &held) != 0 || lstat(dir.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
      held.st_dev != now.st_dev) {
    return;
  }
  if (rmdir(dir.c_str()) == 0) dropJournalIfGone(run.folder_name);
}

RestoreError unknownRun(const std::string& name) {
  return RestoreError{"no quarantine run named " + name + " (list them with: tarvolk restore)",
                      RestoreFailure::kUnknownRun};
}

}  // namespace

std::vector<RunInfo> QuarantineRuns() {
  std::vector<RunInfo> out;
  std::map<std::string, Fd> folders;
  for (const auto& run : readRuns()) {
    auto [it, fresh] = folders.try_emplace(run.folder_name);
    if (fresh) it->second = Fd(open(trashFolder(run.folder_name).c_str(), kFolderOpen));
    const bool filed = filedRun(run);
    const int qfd = it->second.get();
    if (qfd < 0 && !filed) continue;
    EntryFolders bins(run, false);
    RunInfo info{
        run.name, run.time, filed ? run.entries.front().trash : trashFolder(run.folder_name), 0, 0,
        0,        {}};
    for (const auto& e : run.entries) {
      if (e.state == EntryState::kFailed) continue;
      const Place place =
          e.state == EntryState::kRestored ? Place::kGone : placeOf(e, filed ? bins.fd(e) : qfd);
      if (place == Place::kUnmoved) continue;
      info.Items++;
      info.Size = util::AddSat(info.Size, e.size);
      if (place != Place::kInPlace) continue;
      info.InPlace++;
      if (info.Examples.size() < kRunExamples) info.Examples.push_back(e.path);
    }
    if (info.InPlace > 0) out.push_back(std::move(info));
  }
  std::stable_sort(out.begin(), out.end(), [](const RunInfo& a, const RunInfo& b) {
    return a.Time != b.Time ? a.Time > b.Time : a.Run > b.Run;
  });
  return out;
}

std::expected<RestoreSummary, RestoreError> Restore(const std::string& name,
                                                    const std::vector<std::string>& paths,
                                                    bool apply) {
  auto found = findRun(name);
  if (!found) return std::unexpected(unknownRun(name));
  auto entries = selected(*found, paths);  // bad input is told before anything else
  if (!entries) return std::unexpected(entries.error());
  const bool filed = filedRun(*found);
  const std::string dir = filed ? found->entries.front().trash : trashFolder(found->folder_name);
  Fd qfd(open(dir.c_str(), kFolderOpen));
  if (qfd.get() < 0 && !filed) return std::unexpected(unknownRun(name));
  if (apply && !filed) {
    // Held until the end: no clean fills the folder and no other restore
    // moves its items meanwhile.
    if (!lockQuarantineAlone(qfd.get())) {
      return std::unexpected(
          RestoreError{"quarantine folder in use by another run: " + dir, RestoreFailure::kBusy});
    }
    found = findRun(name);  // as it is now that nothing else changes it
    if (!found) return std::unexpected(unknownRun(name));
    entries = selected(*found, paths);
    if (!entries) return std::unexpected(entries.error());
  }
  const JournalRun& run = *found;
  RestoreSummary s;
  s.Run = run.name;
  s.Applied = apply;
  s.QuarantineDir = dir;
  // The records of what came back; without them (an unwritable journal)
  // the items still come back and later read as no longer in quarantine.
  JournalWriter journal;
  if (apply) (void)journal.Attach(run.folder_name, run.run);
  EntryFolders bins(run, apply);
  for (const JournalEntry* e : *entries) {
    const int from = filed ? bins.fd(*e) : qfd.get();
    Judged j = judgeEntry(run, *e, from);
    if (j.status.empty()) continue;  // never left its place
    if (apply && j.status == "restored") {
      j = moveBack(run, *e, from, j.make_way);
      if (j.status == "restored") {
        (void)journal.Restored(e->seq);
        if (filed) dropTrashInfo(*e);
      }
    }
    countItem(s, *e, j);
  }
  if (apply) {
    journal.Close();
    if (filed) {
      dropJournalIfGone(run.folder_name);
    } else {
      removeIfEmpty(run, qfd.get());
    }
  }
  return s;
}

}  // namespace tarvolk::clean
