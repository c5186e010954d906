/*
 * Deletes entries and whole trees through open folder descriptors, so that below the starting
 * folder each step names a single path element relative to a folder already held. openParent turns
 * a clean path into an Anchor; removeAt and discardCopy both go through removeTree, which empties
 * a folder with sweepContents before removing the folder itself. A Sweep says whether a walk
 * checks, deletes or does both. Entries that vanish meanwhile count as done, while another failure
 * ends the walk and leaves earlier deletions in effect. A shared flock marks a quarantine folder
 * as being filled, and emptyDir passes over those it cannot lock exclusively.
 */
#include "clean/remove.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clean/tree.h"
#include "util/path.h"

namespace tarvolk::clean {

namespace {

void count(int64_t* removed) {
  if (removed) (*removed)++;
}

}  // namespace

DirId dirId(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  return DirId{st.st_dev, st.st_ino, true};
}

// Walks `rel` one element at a time, replacing `dir` by the folder just opened. For "a/b/c" it
// opens a, then b below it, and returns b's descriptor with the name "c"; the last element is
// never opened, so it may be missing or a link.
OpResult<Anchor> anchorBelow(Fd dir, const std::string& dir_path, const std::string& rel) {
  Anchor a;
  a.path = child(dir_path, rel);
  std::string so_far = dir_path;
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('/', start);
    std::string comp = rel.substr(start, end == std::string::npos ? end : end - start);
    // An empty element covers an empty `rel`, a doubled slash and a trailing slash; ".." would
    // climb out of the folder the walk started from.
    if (comp.empty() || comp == "." || comp == "..") {
      return fail(EINVAL, "not a clean path: " + a.path);
    }
    if (end == std::string::npos) {
      a.name = comp;
      a.parent = std::move(dir);
      return a;
    }
    so_far = child(so_far, comp);
    Fd next(openat(dir.get(), comp.c_str(), kDirOpen));
    if (next.get() < 0) {
      // Saved first, because the fstatat that looks for a link overwrites errno.
      int e = errno;
      struct stat st;
      if (fstatat(dir.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return fail(ELOOP, "folder is a symbolic link: " + so_far);
      }
      return fail("open", so_far, e);
    }
    dir = std::move(next);
    start = end + 1;
  }
}

OpResult<Anchor> openParent(const std::string& clean_path, const std::string& root) {
  if (clean_path.find('\0') != std::string::npos) {
    return fail(EINVAL, "path holds a NUL byte");
  }
  // The root itself can be the entry: its parent is then opened by path, with links resolved, and
  // the name check refuses "/", which has no parent to be removed from.
  if (clean_path == root) {
    Anchor a;
    a.path = clean_path;
    std::string parent = util::DirName(root);
    a.name = util::BaseName(root);
    if (root.empty() || root[0] != '/' || a.name == "/" || a.name == "." || a.name == "..") {
      return fail(EINVAL, "not a removable entry: " + clean_path);
    }
    a.parent = Fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (a.parent.get() < 0) return fail("open", parent, errno);
    return a;
  }
  // The root "/" is refused also because the cut below assumes a separator after the root: "/data"
  // and "/data/a/b" give "a/b", but "/" and "/etc" would give "tc".
  if (!util::UnderRoot(clean_path, root) || root == "/") {
    return fail(EINVAL, "not below its root " + root + ": " + clean_path);
  }
  Fd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail("open", root, errno);
  return anchorBelow(std::move(dir), root, clean_path.substr(root.size() + 1));
}

OpResult<Fd> openDirAt(const Anchor& a) {
  Fd fd(openat(a.parent.get(), a.name.c_str(), kDirOpen));
  if (fd.get() >= 0) return fd;
  int e = errno;
  struct stat st;
  if (fstatat(a.parent.get(), a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return fail(ELOOP, "folder is a symbolic link: " + a.path);
  }
  return fail("open", a.path, e);
}

namespace {

// Opens the folder `name` of `dir` without following a link. In a tree of
// this process's own, a folder that its copied mode closes is given back
// to its owner first (without following a link either), and every folder
// opened is made writable, so that its entries can go.
int openFolder(int dir, const std::string& name, bool own) {
  int fd = openat(dir, name.c_str(), kDirOpen);
  if (!own) return fd;
  if (fd < 0 && errno == EACCES) {
    // Whatever the chmod failed with, the caller gets the EACCES of the open, so that it does not
    // take an ELOOP or ENOENT from here for a swapped or vanished entry.
    if (fchmodat(dir, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
      errno = EACCES;
      return -1;
    }
    fd = openat(dir, name.c_str(), kDirOpen);
  }
  if (fd >= 0) (void)fchmod(fd, 0700);  // a failure shows as the entries' own
  return fd;
}

// Checks (Sweep::check) and, unless it is a check pass, deletes an entry
// that is not a folder.
OpResult<void> sweepEntry(int dir, const std::string& name, const struct stat& st,
                          const std::string& path, const Sweep& how, int64_t* removed) {
  // The check runs before the unlink, and its error stops the sweep with this entry still in
  // place.
  if (how.check) {
    if (auto r = how.check(st, path); !r) return r;
  }
  if (!how.remove) return {};
  return unlinkEntry(dir, name, path, removed);
}

}  // namespace

// Walks depth first with an explicit stack instead of recursion, holding only the descriptor of
// the current folder besides the caller's `top`. A folder goes after its contents: with a folder a
// holding x, and a file b, the order is a/x, a, b. `top` itself is never removed here.
OpResult<void> sweepContents(int top, const std::string& top_path, const Sweep& how,
                             int64_t* removed) {
  const char* op = how.remove ? "remove" : "lstat";
  auto names = listNames(top, top_path);
  if (!names) return std::unexpected(names.error());
  std::string path = top_path;
  std::vector<Level> stack;
  stack.push_back(Level{dirId(top), "", reversed(std::move(*names)), path.size()});
  Fd owned;
  int cur = top;
  for (;;) {
    // This reference is fetched anew each round, since pushing or popping a level can invalidate
    // it.
    Level& lv = stack.back();
    if (!lv.pending.empty()) {
      // The names were reversed when pushed, so taking them from the back keeps the order of the
      // listing.
      std::string n = std::move(lv.pending.back());
      lv.pending.pop_back();
      // One path string serves all levels; cutting it to this level's length drops the previous
      // entry's name.
      path.resize(lv.path_len);
      path = child(path, n);
      struct stat st;
      if (fstatat(cur, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail(op, path, errno);
      }
      if (!S_ISDIR(st.st_mode)) {
        if (auto r = sweepEntry(cur, n, st, path, how, removed); !r) return r;
        continue;
      }
      Fd sub(openFolder(cur, n, how.own));
      if (sub.get() < 0) {
        int e = errno;
        if (e == ENOENT) continue;
        // Swapped for a link or a file since the stat: that entry itself.
        if (e == ELOOP || e == ENOTDIR) {
          // `st` still describes the folder seen before the swap, so the check needs the status of
          // what stands there now.
          if (how.check && fstatat(cur, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fail(op, path, errno);
          }
          if (auto r = sweepEntry(cur, n, st, path, how, removed); !r) return r;
          continue;
        }
        return fail(op, path, e);
      }
      // Taken from the descriptor, not the name, so that the check and the recorded identity
      // concern the very folder whose entries are listed next.
      struct stat sub_st;
      if (fstat(sub.get(), &sub_st) != 0) return fail("stat", path, errno);
      if (how.check) {
        if (auto r = how.check(sub_st, path); !r) return r;
      }
      auto sub_names = listNames(sub.get(), path);
      if (!sub_names) return std::unexpected(sub_names.error());
      stack.push_back(Level{DirId{sub_st.st_dev, sub_st.st_ino, true}, n,
                            reversed(std::move(*sub_names)), path.size()});
      owned = std::move(sub);
      cur = owned.get();
      continue;
    }
    if (stack.size() == 1) return {};
    Level done = std::move(stack.back());
    stack.pop_back();
    path.resize(done.path_len);
    // Kept for the error message, since `path` is cut back to the parent before the folder is
    // removed.
    const std::string done_path = path;
    path.resize(stack.back().path_len);
    // Back at the top level the caller's descriptor is used again, so no climb is needed.
    if (stack.size() == 1) {
      owned = Fd();
      cur = top;
    } else {
      // The parent's descriptor was given up on the way down, so it is reached again from the
      // child and matched against the identity stored in its level.
      auto up = climb(cur, stack.back().id, path);
      if (!up) return std::unexpected(up.error());
      owned = std::move(*up);
      cur = owned.get();
    }
    if (!how.remove) continue;
    // The system refuses to remove a folder that is not empty, so an entry added after the listing
    // makes this fail instead of being lost.
    if (unlinkat(cur, done.name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOENT) continue;
      return fail("remove", done_path, errno);
    }
    count(removed);
  }
}

namespace {

// Deletes `name` of `dir_fd` with everything below it, as `how` says.
OpResult<void> removeTree(int dir_fd, const std::string& name, const std::string& path,
                          const Sweep& how, int64_t* removed) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail("remove", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return unlinkEntry(dir_fd, name, path, removed);
  Fd fd(openFolder(dir_fd, name, how.own));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT) return {};
    // The entry became a link or a file after the stat; it is unlinked itself and nothing behind
    // it is touched.
    if (e == ELOOP || e == ENOTDIR) return unlinkEntry(dir_fd, name, path, removed);
    return fail("remove", path, e);
  }
  if (auto r = sweepContents(fd.get(), path, how, removed); !r) return r;
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOENT) return {};
    return fail("remove", path, errno);
  }
  count(removed);
  return {};
}

}  // namespace

OpResult<void> removeAt(int dir_fd, const std::string& name, const std::string& path,
                        int64_t* removed) {
  return removeTree(dir_fd, name, path, Sweep{}, removed);
}

// The tree is this process's own copy, so closed modes taken over from the source may be opened up
// to delete it; nothing is counted.
OpResult<void> discardCopy(int dir_fd, const std::string& name, const std::string& path) {
  return removeTree(dir_fd, name, path, Sweep{.remove = true, .own = true, .check = nullptr},
                    nullptr);
}

// The link count is read only once the lock is held: another run may have removed the folder
// between the caller's open and the lock, and the descriptor would then lead to a folder with no
// name.
bool holdQuarantine(int fd) {
  while (flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) break;  // no locking here: the folder is still usable
  }
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Every flock failure counts as held, not only a conflicting lock, so in doubt the folder stays.
bool lockQuarantineAlone(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Opens a descriptor of its own, because flock locks belong to the open file: a hold by another
// thread of this process conflicts too. The probe's lock ends when `fd` closes on return.
bool quarantineInUse(int dir_fd, const std::string& name) {
  Fd fd(openat(dir_fd, name.c_str(), kDirOpen | O_NONBLOCK));
  if (fd.get() < 0) return false;
  return !lockQuarantineAlone(fd.get());
}

OpResult<void> emptyDir(int dir_fd, const std::string& path, const std::vector<std::string>& keep) {
  auto names = listNames(dir_fd, path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    if (std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
    if (n.starts_with("tarvolk-")) {
      // A folder a run is filling stays; one nobody holds is deleted under
      // an exclusive lock, so no run can start filling it meanwhile.
      Fd q(openat(dir_fd, n.c_str(), kDirOpen | O_NONBLOCK));
      // A file or link with this prefix does not open as a folder and falls through to the plain
      // removal below. Otherwise `q` stays open, and the lock with it, until removeAt has
      // returned.
      if (q.get() >= 0) {
        if (!lockQuarantineAlone(q.get())) continue;
        if (auto r = removeAt(dir_fd, n, child(path, n)); !r) return r;
        continue;
      }
    }
    if (auto r = removeAt(dir_fd, n, child(path, n)); !r) return r;
  }
  return {};
}

}  // namespace tarvolk::clean
