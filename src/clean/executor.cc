#include "clean/executor.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <nlohmann/json.hpp>

#include "clean/remove.h"
#include "clean/rules.h"
#include "platform/desktop.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::clean {

void to_json(nlohmann::ordered_json& j, const Summary& s) {
  j = nlohmann::ordered_json::object();
  j["mode"] = s.Mode;
  j["applied"] = s.Applied;
  j["removed"] = s.Removed;
  j["skipped"] = s.Skipped;
  j["failed"] = s.Failed;
  j["freed"] = s.Freed;
  if (!s.QuarantineDir.empty()) j["quarantine_dir"] = s.QuarantineDir;
  if (!s.Errors.empty()) j["errors"] = s.Errors;
}

std::string QuarantineName(time_t start) {
  struct tm tm {};
  localtime_r(&start, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "tarvolk-%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::string quarantineDir(time_t start) {
  return util::JoinPath(util::Home(), ".Trash", QuarantineName(start));
}

std::string sanitize(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '/' || c == '\0') c = '_';
  }
  return out;
}

std::string nextCandidate(const std::string& candidate, int n) {
  std::string ext = util::Ext(candidate);
  return candidate.substr(0, candidate.size() - ext.size()) + "-" + std::to_string(n) + ext;
}

bool isWithin(const std::string& parent, const std::string& child) {
  std::string p = util::CleanPath(parent), c = util::CleanPath(child);
  if (p.empty() || c.empty() || (p[0] == '/') != (c[0] == '/')) return false;
  if (p == c) return true;
  if (p == "/") return true;  // both absolute here
  if (p == ".") return !c.starts_with("..");
  return util::UnderRoot(c, p);
}

bool isPermissionError(const std::string& message) {
  return util::AsciiLower(message).find("permission denied") != std::string::npos;
}

namespace {

// Opens the quarantine folder, creating it with its parents (0700) first.
// The folder itself must not be a link: items go where it really is.
Result<Fd> openQuarantine(const std::string& qdir) {
  if (auto r = util::MakeDirs(qdir, 0700); !r) return std::unexpected(r.error());
  Fd fd(open(qdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Fail(sysError("open", qdir, errno).message);
  return fd;
}

// Moves the entry `name` of the open folder `from_dir` into `qdir` under
// the first free candidate, never replacing an entry.
Result<std::string> fileInto(int from_dir, const std::string& name, int qfd,
                             const std::string& qdir) {
  std::string candidate = qdir + "/" + sanitize(name);
  for (int n = 1;; n++) {
    int e = renameNoReplace(from_dir, name, qfd, util::BaseName(candidate));
    if (e == 0) return candidate;
    if (e != EEXIST) return Fail(sysError("rename", candidate, e).message);
    candidate = nextCandidate(candidate, n);
  }
}

}  // namespace

Result<std::string> finderQuarantine(const std::string& bundle, const std::string& qdir) {
  auto run = platform::RunAppleScript("tell application \"Finder\" to delete POSIX file " +
                                      util::Quote(bundle));
  if (!run.ok()) return Fail(run.error);
  std::string trash = util::JoinPath(util::Home(), ".Trash");
  std::string base = util::BaseName(bundle);
  std::string expected = trash + "/" + base;
  std::string found_name = base;
  if (!util::Exists(expected)) {
    // The Finder renames on a clash; its new name keeps stem and extension.
    std::string ext = util::Ext(base);
    std::string pattern = base.substr(0, base.size() - ext.size()) + "*" + ext;
    found_name.clear();
    if (auto names = util::ListDir(trash)) {
      for (const auto& n : *names) {
        if (fnmatch(pattern.c_str(), n.c_str(), 0) == 0) {
          found_name = n;
          break;
        }
      }
    }
    if (found_name.empty()) {
      return Fail("finder delete succeeded but bundle not found in Trash: " + expected);
    }
  }
  std::string in_trash = trash + "/" + found_name;
  auto qfd = openQuarantine(qdir);
  if (!qfd) return in_trash;
  Fd tfd(open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (tfd.get() < 0) return in_trash;
  auto filed = fileInto(tfd.get(), found_name, qfd->get(), qdir);
  return filed ? *filed : in_trash;
}

Result<std::string> quarantine(const std::string& path, const std::string& root,
                               const std::string& qdir) {
  if (qdir.empty()) return Fail("quarantine dir not created");
  std::string candidate = qdir + "/" + sanitize(util::BaseName(path));
  if (isWithin(path, candidate)) {
    return Fail("destination " + candidate + " is inside source " + path);
  }
  auto src = openParent(path, root);
  if (!src) {
    if (src.error().code == ENOENT) return Fail(sysError("lstat", path, ENOENT).message);
    return Fail(src.error().message);
  }
  auto qfd = openQuarantine(qdir);
  if (!qfd) return std::unexpected(qfd.error());
  DirId guard = dirId(qfd->get());
  for (int n = 1;; n++) {
    std::string name = util::BaseName(candidate);
    struct stat st;
    if (fstatat(qfd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      candidate = nextCandidate(candidate, n);
      continue;
    }
    if (errno != ENOENT) return Fail(sysError("lstat", candidate, errno).message);
    CopyOutcome out;
    auto moved = move(*src, qfd->get(), name, candidate, guard, &out);
    if (moved) return candidate;
    if (moved.error().code == EEXIST && !out.created) {
      candidate = nextCandidate(candidate, n);  // another run took the name meanwhile
      continue;
    }
    std::string message = moved.error().message;
    if (out.source_removed > 0) {
      // Part of the item now exists only in the copy: keep it.
      return Fail(message + "; copy kept at " + candidate);
    }
    if (out.created) (void)removeAt(qfd->get(), name, candidate);
    if (isPermissionError(message) && util::EndsWith(path, ".app")) {
      // Only when the way to the bundle still holds no link.
      if (openParent(path, root)) {
        if (auto f = finderQuarantine(path, qdir)) return f;
      }
    }
    return Fail(message);
  }
}

namespace {

enum class Action { kEmptyTrash, kShred, kQuarantine };

// The checks on disk that come after the lexical rules, shared by the dry
// run and the real run so both count alike: no folder on the way below the
// root may be a link, and (emptying) the Trash itself may not be one.
Result<void> judgeOnDisk(const std::string& clean, const std::string& root, Action action,
                         const std::string& qdir) {
  auto a = openParent(clean, root);
  if (!a) {
    if (a.error().code == ENOENT) return {};  // missing: the action decides
    return Fail(a.error().message);
  }
  if (action == Action::kEmptyTrash) {
    struct stat st;
    if (fstatat(a->parent.get(), a->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Fail("folder is a symbolic link: " + clean);
    }
  }
  if (action == Action::kQuarantine && !qdir.empty()) {
    std::string candidate = qdir + "/" + sanitize(util::BaseName(clean));
    if (isWithin(clean, candidate)) {
      return Fail("destination " + candidate + " is inside source " + clean);
    }
  }
  return {};
}

Result<void> emptyTrash(const std::string& clean, const std::string& root,
                        const std::vector<std::string>& keep) {
  auto a = openParent(clean, root);
  if (!a) return Fail(a.error().message);
  auto dir = openDirAt(*a);
  if (!dir) return Fail(dir.error().message);
  if (auto r = emptyDir(dir->get(), clean, keep); !r) return Fail(r.error().message);
  return {};
}

Result<void> shred(const std::string& clean, const std::string& root) {
  auto a = openParent(clean, root);
  if (!a) {
    if (a.error().code == ENOENT) return {};  // nothing left to delete
    return Fail(a.error().message);
  }
  if (auto r = removeAt(a->parent.get(), a->name, clean); !r) return Fail(r.error().message);
  return {};
}

}  // namespace

Summary Clean(const std::vector<model::Item>& items, const Mode& mode, bool apply,
              const std::vector<std::string>& extra_roots) {
  Summary s;
  s.Mode = mode;
  s.Applied = apply;
  std::vector<std::string> roots = Roots();
  roots.insert(roots.end(), extra_roots.begin(), extra_roots.end());
  const bool quarantine_mode = mode == kQuarantine;
  const std::string planned = quarantine_mode ? quarantineDir(time(nullptr)) : "";
  if (quarantine_mode && apply) s.QuarantineDir = planned;

  // Paths removed so far in this run, with their recorded sizes. Scanners
  // may report one folder twice (two categories) or a folder and something
  // inside it: what an earlier item took is gone and its bytes are counted.
  std::vector<std::pair<std::string, int64_t>> taken;

  for (const auto& item : items) {
    if (auto ok = Validate(item.Path, roots); !ok) {
      s.Failed++;
      s.Errors.push_back(ok.error().message);
      continue;
    }
    const std::string clean = util::CleanPath(item.Path);
    if (blocksSystemSafety(clean, item.Category)) {
      s.Skipped++;
      continue;
    }
    bool covered = false;
    int64_t inside = 0;  // recorded bytes of earlier removed items below this one
    for (const auto& [p, size] : taken) {
      if (util::UnderRoot(clean, p)) covered = true;
      if (util::UnderRoot(p, clean) && p != clean) inside += size;
    }
    if (covered) {
      s.Removed++;  // removed with an earlier item; its bytes are counted there
      continue;
    }
    const std::string root = *admittingRoot(clean, roots);
    // The Trash is emptied in place, never deleted or moved as a whole.
    Action action = Action::kQuarantine;
    if (isTrashRoot(clean) && (item.Category == "trash" || mode == kShred)) {
      action = Action::kEmptyTrash;
    } else if (mode == kShred) {
      action = Action::kShred;
    }
    Result<void> done = judgeOnDisk(clean, root, action, planned);
    if (done && apply) {
      switch (action) {
        case Action::kEmptyTrash:
          // This run's own quarantine folder stays: what it holds was just
          // promised to be recoverable.
          done = emptyTrash(clean, root,
                            quarantine_mode ? std::vector{util::BaseName(planned)}
                                            : std::vector<std::string>{});
          break;
        case Action::kShred:
          done = shred(clean, root);
          break;
        case Action::kQuarantine:
          if (auto q = quarantine(clean, root, s.QuarantineDir)) {
            s.quarantined++;
          } else {
            done = std::unexpected(q.error());
          }
          break;
      }
    }
    if (!done) {
      s.Failed++;
      s.Errors.push_back(item.Path + ": " + done.error().message);
      continue;
    }
    s.Removed++;
    taken.emplace_back(clean, item.Size);
    int64_t freed = item.Size > inside ? item.Size - inside : 0;
    if (__builtin_add_overflow(s.Freed, freed, &s.Freed)) s.Freed = INT64_MAX;
  }

  if (quarantine_mode && apply && s.quarantined == 0) {
    rmdir(planned.c_str());  // only when empty; a failure is fine
    s.QuarantineDir.clear();
  }
  return s;
}

}  // namespace tarvolk::clean
