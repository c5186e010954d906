#include "clean/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/path.h"

#if defined(__linux__) && !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvolk::clean {

namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string reason(int code) {
  std::string r = strerror(code);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

std::unexpected<OpError> fail(const char* op, const std::string& path, int code) {
  return std::unexpected(sysError(op, path, code));
}

std::unexpected<OpError> fail(int code, std::string message) {
  return std::unexpected(OpError{code, std::move(message)});
}

// The entry names of an open folder, sorted; the descriptor stays open and
// usable by the caller.
OpResult<std::vector<std::string>> listNames(int dir_fd, const std::string& path) {
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return fail("open", path, errno);
  DIR* d = fdopendir(dup_fd);
  if (d == nullptr) {
    int e = errno;
    close(dup_fd);
    return fail("open", path, e);
  }
  rewinddir(d);  // the duplicate shares its offset with dir_fd
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
    errno = 0;
  }
  int e = errno;
  closedir(d);
  if (e != 0) return fail("readdir", path, e);
  std::sort(names.begin(), names.end());
  return names;
}

void count(int64_t* removed) {
  if (removed) (*removed)++;
}

// Unlinks a non-folder entry; a missing entry is success.
OpResult<void> unlinkEntry(int dir_fd, const std::string& name, const std::string& path,
                           int64_t* removed) {
  if (unlinkat(dir_fd, name.c_str(), 0) == 0) {
    count(removed);
    return {};
  }
  if (errno == ENOENT) return {};
  return fail("remove", path, errno);
}

}  // namespace

OpError sysError(const char* op, const std::string& path, int code) {
  return OpError{code, std::string(op) + " " + path + ": " + reason(code)};
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

DirId dirId(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  return DirId{st.st_dev, st.st_ino, true};
}

OpResult<Anchor> openParent(const std::string& clean_path, const std::string& root) {
  if (clean_path.find('\0') != std::string::npos) {
    return fail(EINVAL, "path holds a NUL byte");
  }
  Anchor a;
  a.path = clean_path;
  if (clean_path == root) {
    std::string parent = util::DirName(root);
    a.name = util::BaseName(root);
    if (root.empty() || root[0] != '/' || a.name == "/" || a.name == "." || a.name == "..") {
      return fail(EINVAL, "not a removable entry: " + clean_path);
    }
    a.parent = Fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (a.parent.get() < 0) return fail("open", parent, errno);
    return a;
  }
  if (!util::UnderRoot(clean_path, root) || root == "/") {
    return fail(EINVAL, "not below its root " + root + ": " + clean_path);
  }
  Fd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail("open", root, errno);
  std::string so_far = root;
  size_t start = root.size() + 1;
  for (;;) {
    size_t end = clean_path.find('/', start);
    std::string comp = clean_path.substr(start, end == std::string::npos ? end : end - start);
    if (comp.empty() || comp == "." || comp == "..") {
      return fail(EINVAL, "not a clean path: " + clean_path);
    }
    if (end == std::string::npos) {
      a.name = comp;
      a.parent = std::move(dir);
      return a;
    }
    so_far = child(so_far, comp);
    Fd next(openat(dir.get(), comp.c_str(), kDirOpen));
    if (next.get() < 0) {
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

// One folder of a walk below a top folder: its identity, its name in the
// folder above, the names still to handle (the next one last) and the
// length of its path in the walk's shared path text. Only the names are
// kept per level, never a descriptor, so any depth costs a few descriptors.
struct Level {
  DirId id;
  std::string name;
  std::vector<std::string> pending;
  size_t path_len = 0;
};

std::vector<std::string> reversed(std::vector<std::string> names) {
  std::reverse(names.begin(), names.end());
  return names;
}

bool sameDir(const DirId& a, const DirId& b) {
  return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino;
}

// The folder above the open folder `fd`, which must be `want`: a folder
// moved elsewhere meanwhile would lead the walk out of the tree.
OpResult<Fd> climb(int fd, const DirId& want, const std::string& path) {
  Fd up(openat(fd, "..", kDirOpen));
  if (up.get() < 0) return fail("open", path, errno);
  if (!sameDir(dirId(up.get()), want)) {
    return fail(ESTALE, "folder moved during the operation: " + path);
  }
  return up;
}

// Deletes everything inside the open folder `top` (which stays open and is
// not deleted), in name order, depth first.
OpResult<void> removeContents(int top, const std::string& top_path, int64_t* removed) {
  auto names = listNames(top, top_path);
  if (!names) return std::unexpected(names.error());
  std::string path = top_path;
  std::vector<Level> stack;
  stack.push_back(Level{dirId(top), "", reversed(std::move(*names)), path.size()});
  Fd owned;
  int cur = top;
  for (;;) {
    Level& lv = stack.back();
    if (!lv.pending.empty()) {
      std::string n = std::move(lv.pending.back());
      lv.pending.pop_back();
      path.resize(lv.path_len);
      path = child(path, n);
      struct stat st;
      if (fstatat(cur, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail("remove", path, errno);
      }
      if (!S_ISDIR(st.st_mode)) {
        if (auto r = unlinkEntry(cur, n, path, removed); !r) return r;
        continue;
      }
      Fd sub(openat(cur, n.c_str(), kDirOpen));
      if (sub.get() < 0) {
        int e = errno;
        if (e == ENOENT) continue;
        // Swapped for a link or a file since the stat: remove that entry itself.
        if (e == ELOOP || e == ENOTDIR) {
          if (auto r = unlinkEntry(cur, n, path, removed); !r) return r;
          continue;
        }
        return fail("remove", path, e);
      }
      auto sub_names = listNames(sub.get(), path);
      if (!sub_names) return std::unexpected(sub_names.error());
      stack.push_back(Level{dirId(sub.get()), n, reversed(std::move(*sub_names)), path.size()});
      owned = std::move(sub);
      cur = owned.get();
      continue;
    }
    if (stack.size() == 1) return {};
    Level done = std::move(stack.back());
    stack.pop_back();
    path.resize(done.path_len);
    const std::string done_path = path;
    path.resize(stack.back().path_len);
    if (stack.size() == 1) {
      owned = Fd();
      cur = top;
    } else {
      auto up = climb(cur, stack.back().id, path);
      if (!up) return std::unexpected(up.error());
      owned = std::move(*up);
      cur = owned.get();
    }
    if (unlinkat(cur, done.name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOENT) continue;
      return fail("remove", done_path, errno);
    }
    count(removed);
  }
}

}  // namespace

OpResult<void> removeAt(int dir_fd, const std::string& name, const std::string& path,
                        int64_t* removed) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail("remove", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return unlinkEntry(dir_fd, name, path, removed);
  Fd fd(openat(dir_fd, name.c_str(), kDirOpen));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT) return {};
    if (e == ELOOP || e == ENOTDIR) return unlinkEntry(dir_fd, name, path, removed);
    return fail("remove", path, e);
  }
  if (auto r = removeContents(fd.get(), path, removed); !r) return r;
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOENT) return {};
    return fail("remove", path, errno);
  }
  count(removed);
  return {};
}

bool holdQuarantine(int fd) {
  while (flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) break;  // no locking here: the folder is still usable
  }
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

bool lockQuarantineAlone(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool quarantineInUse(int dir_fd, const std::string& name) {
  Fd fd(openat(dir_fd, name.c_str(), kDirOpen | O_NONBLOCK));
  if (fd.get() < 0) return false;
  return !lockQuarantineAlone(fd.get());
}

OpResult<void> emptyDir(int dir_fd, const std::string& path, const std::vector<std::string>& keep,
                        std::vector<std::string>* busy) {
  auto names = listNames(dir_fd, path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    if (std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
    if (n.starts_with("tarvolk-")) {
      // A folder a run is filling stays; one nobody holds is deleted under
      // an exclusive lock, so no run can start filling it meanwhile.
      Fd q(openat(dir_fd, n.c_str(), kDirOpen | O_NONBLOCK));
      if (q.get() >= 0) {
        if (!lockQuarantineAlone(q.get())) {
          if (busy != nullptr) busy->push_back(n);
          continue;
        }
        if (auto r = removeAt(dir_fd, n, child(path, n)); !r) return r;
        continue;
      }
    }
    if (auto r = removeAt(dir_fd, n, child(path, n)); !r) return r;
  }
  return {};
}

int renameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
  // Through the system call: older C libraries lack the renameat2 wrapper.
  long r = syscall(SYS_renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE);
  return r == 0 ? 0 : errno;
#elif defined(__APPLE__)
  return renameatx_np(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
#else
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  return ENOSYS;
#endif
}

namespace {

// Access and modification times of a status, in the form utimensat takes.
void statTimes(const struct stat& st, struct timespec ts[2]) {
#if defined(__APPLE__)
  ts[0] = st.st_atimespec;
  ts[1] = st.st_mtimespec;
#else
  ts[0] = st.st_atim;
  ts[1] = st.st_mtim;
#endif
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool changeTimeEq(const struct stat& a, const struct stat& b) {
#if defined(__APPLE__)
  return sameTime(a.st_ctimespec, b.st_ctimespec);
#else
  return sameTime(a.st_ctim, b.st_ctim);
#endif
}

// The permission bits a copy may keep: set-user and set-group bits only
// when the copy has the source's owner (a root copy of another user's
// program must not become a set-user-root one).
mode_t keptMode(const struct stat& src, int dst_fd) {
  struct stat d;
  mode_t m = src.st_mode & 07777;
  if (fstat(dst_fd, &d) != 0 || d.st_uid != src.st_uid) m &= ~static_cast<mode_t>(04000);
  if (fstat(dst_fd, &d) != 0 || d.st_gid != src.st_gid) m &= ~static_cast<mode_t>(02000);
  return m;
}

// As root, the copy keeps the source's owner; otherwise it is the user's.
void keepOwner(int dst_fd, const struct stat& src) {
  if (geteuid() == 0) (void)fchown(dst_fd, src.st_uid, src.st_gid);
}

// Deletes the source entry `name` after its copy, only while the name
// still denotes the entry that was copied (dev and inode of `copied`).
OpResult<void> removeCopied(int dir_fd, const std::string& name, const std::string& path,
                            const struct stat& copied, int64_t* removed) {
  struct stat now;
  if (fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("lstat", path, errno);
  }
  if (now.st_dev != copied.st_dev || now.st_ino != copied.st_ino) {
    return fail(EAGAIN, "changed while being moved: " + path);
  }
  return unlinkEntry(dir_fd, name, path, removed);
}

// Copies the regular file open as `in` (status `st`) to the new entry
// `to_name` of `to_dir`, with its permission bits and times. The copy is
// refused when the file changed while it was read.
OpResult<void> copyRegular(int in, const struct stat& st, const std::string& src_path, int to_dir,
                           const std::string& to_name, const std::string& to_path, bool* created) {
  Fd out(
      openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail("open", to_path, errno);
  *created = true;
  static constexpr size_t kBuf = 1 << 18;
  std::vector<char> buf(kBuf);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", src_path, errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("write", to_path, errno);
      }
      done += w;
    }
  }
  struct stat after;
  if (fstat(in, &after) != 0) return fail("stat", src_path, errno);
  struct timespec before_ts[2], after_ts[2];
  statTimes(st, before_ts);
  statTimes(after, after_ts);
  if (after.st_size != st.st_size || !sameTime(before_ts[1], after_ts[1]) ||
      !changeTimeEq(st, after)) {
    return fail(EAGAIN, "changed while being copied: " + src_path);
  }
  keepOwner(out.get(), st);
  if (fchmod(out.get(), keptMode(st, out.get())) != 0) return fail("chmod", to_path, errno);
  if (futimens(out.get(), before_ts) != 0) return fail("utimes", to_path, errno);
  if (close(out.release()) != 0) return fail("close", to_path, errno);
  return {};
}

// Carries one entry that is not a folder (status `st`, read without
// following links) from `src_dir` to the new entry `to_name` of `to_dir`,
// then deletes the source entry. On failure the new entry is taken away
// again and the source entry stays.
OpResult<void> carryEntry(int src_dir, const std::string& name, const std::string& src_path,
                          const struct stat& st, int to_dir, const std::string& to_name,
                          const std::string& to_path, CopyOutcome& out) {
  bool made = false;
  struct timespec ts[2];
  statTimes(st, ts);
  auto attempt = [&]() -> OpResult<struct stat> {
    if (S_ISREG(st.st_mode)) {
      // O_NONBLOCK: an entry swapped for a pipe must not hang the open.
      Fd in(openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (in.get() < 0) return fail("open", src_path, errno);
      struct stat fst;
      if (fstat(in.get(), &fst) != 0) return fail("stat", src_path, errno);
      if (!S_ISREG(fst.st_mode) || fst.st_ino != st.st_ino || fst.st_dev != st.st_dev) {
        return fail(EAGAIN, "changed while being moved: " + src_path);
      }
      if (auto r = copyRegular(in.get(), fst, src_path, to_dir, to_name, to_path, &made); !r) {
        return std::unexpected(r.error());
      }
      return fst;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 64) + 1, '\0');
      for (;;) {
        ssize_t n = readlinkat(src_dir, name.c_str(), target.data(), target.size());
        if (n < 0) return fail("readlink", src_path, errno);
        if (static_cast<size_t>(n) < target.size()) {
          target.resize(static_cast<size_t>(n));
          break;
        }
        target.resize(target.size() * 2);
      }
      if (symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) {
        return fail("symlink", to_path, errno);
      }
      made = true;
      (void)utimensat(to_dir, to_name.c_str(), ts, AT_SYMLINK_NOFOLLOW);
      return st;
    }
    if (S_ISFIFO(st.st_mode)) {
      if (mkfifoat(to_dir, to_name.c_str(), 0600) != 0) return fail("mkfifo", to_path, errno);
      made = true;
      // Opened without blocking and written through the descriptor: the
      // entry made a moment ago is a FIFO, and no reader is waited for.
      Fd f(openat(to_dir, to_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      if (f.get() < 0) return fail("open", to_path, errno);
      keepOwner(f.get(), st);
      if (fchmod(f.get(), keptMode(st, f.get())) != 0) return fail("chmod", to_path, errno);
      if (futimens(f.get(), ts) != 0) return fail("utimes", to_path, errno);
      return st;
    }
    const char* what = S_ISSOCK(st.st_mode) ? "socket" : "device or special file";
    return fail(ENOTSUP, std::string("cannot carry a ") + what + ": " + src_path);
  };
  auto copied = attempt();
  if (copied) {
    if (auto r = removeCopied(src_dir, name, src_path, *copied, &out.source_removed); r) {
      return {};
    } else {
      copied = std::unexpected(r.error());
    }
  }
  if (made) (void)unlinkat(to_dir, to_name.c_str(), 0);
  return std::unexpected(copied.error());
}

// A folder of the copy walk: the source level and its copy.
struct CopyLevel {
  Level src;
  DirId dst;
  size_t dst_len = 0;
  struct stat st {};  // the source folder's status when it was entered
  int passes = 0;
};

// How often a folder is listed again for entries that appeared while it
// was carried, before the move gives up and keeps it.
constexpr int kExtraPasses = 3;

// Carries the open folder `top` (status `top_st`) to the new folder
// `to_name` in `to_dir`, entry by entry, deleting each source entry after
// its own copy and each source folder once it is empty. The top folder
// itself is left for the caller to delete.
OpResult<void> carryTree(int top, const struct stat& top_st, const std::string& top_path,
                         int to_dir, const std::string& to_name, const std::string& to_path,
                         const DirId& guard, CopyOutcome& out) {
  if (sameDir(dirId(top), guard)) {
    return fail(EINVAL, "destination " + to_path + " is inside source " + top_path);
  }
  if (mkdirat(to_dir, to_name.c_str(), 0700) != 0) return fail("mkdir", to_path, errno);
  out.created = true;
  Fd dst_top(openat(to_dir, to_name.c_str(), kDirOpen));
  if (dst_top.get() < 0) return fail("open", to_path, errno);
  auto names = listNames(top, top_path);
  if (!names) return std::unexpected(names.error());

  std::string sp = top_path, dp = to_path;
  std::vector<CopyLevel> stack;
  stack.push_back(CopyLevel{Level{dirId(top), "", reversed(std::move(*names)), sp.size()},
                            dirId(dst_top.get()), dp.size(), top_st, 0});
  Fd src_owned, dst_owned;
  int src = top, dst = dst_top.get();
  for (;;) {
    CopyLevel& lv = stack.back();
    if (lv.src.pending.empty() && lv.passes < kExtraPasses) {
      // Entries that appeared while the folder was carried.
      auto again = listNames(src, sp.substr(0, lv.src.path_len));
      if (!again) return std::unexpected(again.error());
      lv.passes = again->empty() ? kExtraPasses : lv.passes + 1;
      lv.src.pending = reversed(std::move(*again));
    }
    if (!lv.src.pending.empty()) {
      std::string n = std::move(lv.src.pending.back());
      lv.src.pending.pop_back();
      sp.resize(lv.src.path_len);
      dp.resize(lv.dst_len);
      sp = child(sp, n);
      dp = child(dp, n);
      struct stat st;
      if (fstatat(src, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // vanished meanwhile
        return fail("lstat", sp, errno);
      }
      if (!S_ISDIR(st.st_mode)) {
        if (auto r = carryEntry(src, n, sp, st, dst, n, dp, out); !r) return r;
        continue;
      }
      Fd sub(openat(src, n.c_str(), kDirOpen));
      if (sub.get() < 0) {
        if (errno == ENOENT) continue;
        return fail("open", sp, errno);
      }
      struct stat sub_st;
      if (fstat(sub.get(), &sub_st) != 0) return fail("stat", sp, errno);
      if (sameDir(dirId(sub.get()), guard)) {
        return fail(EINVAL, "destination " + to_path + " is inside source " + top_path);
      }
      auto sub_names = listNames(sub.get(), sp);
      if (!sub_names) return std::unexpected(sub_names.error());
      if (mkdirat(dst, n.c_str(), 0700) != 0) return fail("mkdir", dp, errno);
      Fd dsub(openat(dst, n.c_str(), kDirOpen));
      if (dsub.get() < 0) return fail("open", dp, errno);
      stack.push_back(
          CopyLevel{Level{dirId(sub.get()), n, reversed(std::move(*sub_names)), sp.size()},
                    dirId(dsub.get()), dp.size(), sub_st, 0});
      src_owned = std::move(sub);
      dst_owned = std::move(dsub);
      src = src_owned.get();
      dst = dst_owned.get();
      continue;
    }
    // The folder is done: its copy gets the source's bits and times now
    // that nothing more is written into it.
    struct timespec ts[2];
    statTimes(lv.st, ts);
    dp.resize(lv.dst_len);
    keepOwner(dst, lv.st);
    if (fchmod(dst, keptMode(lv.st, dst)) != 0) return fail("chmod", dp, errno);
    if (futimens(dst, ts) != 0) return fail("utimes", dp, errno);
    if (stack.size() == 1) return {};
    CopyLevel done = std::move(stack.back());
    stack.pop_back();
    sp.resize(done.src.path_len);
    const std::string done_path = sp;
    sp.resize(stack.back().src.path_len);
    dp.resize(stack.back().dst_len);
    if (stack.size() == 1) {
      src_owned = Fd();
      dst_owned = Fd();
      src = top;
      dst = dst_top.get();
    } else {
      auto sup = climb(src, stack.back().src.id, sp);
      if (!sup) return std::unexpected(sup.error());
      auto dup = climb(dst, stack.back().dst, dp);
      if (!dup) return std::unexpected(dup.error());
      src_owned = std::move(*sup);
      dst_owned = std::move(*dup);
      src = src_owned.get();
      dst = dst_owned.get();
    }
    struct stat now;
    if (fstatat(src, done.src.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameDir(DirId{now.st_dev, now.st_ino, true}, done.src.id)) {
      return fail(EAGAIN, "changed while being moved: " + done_path);
    }
    if (unlinkat(src, done.src.name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) {
        return fail(ENOTEMPTY, "folder kept: entries kept appearing in " + done_path);
      }
      return fail("remove", done_path, errno);
    }
    out.source_removed++;
  }
}

}  // namespace

OpResult<void> copyThenRemove(const Anchor& from, int to_dir, const std::string& to_name,
                              const std::string& to_path, const DirId& guard,
                              CopyOutcome* outcome) {
  CopyOutcome local;
  CopyOutcome& out = outcome ? *outcome : local;
  struct stat st;
  if (fstatat(from.parent.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("lstat", from.path, errno);
  }
  // A source whose folder we may not change can never be removed: stop
  // before copying, rather than hollow it out and fail at its last step.
  if (faccessat(from.parent.get(), ".", W_OK, AT_EACCESS) != 0) {
    return fail("remove", from.path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    auto r = carryEntry(from.parent.get(), from.name, from.path, st, to_dir, to_name, to_path, out);
    if (r) out.created = true;
    return r;
  }
  Fd src(openat(from.parent.get(), from.name.c_str(), kDirOpen));
  if (src.get() < 0) return fail("open", from.path, errno);
  struct stat src_st;
  if (fstat(src.get(), &src_st) != 0) return fail("stat", from.path, errno);
  if (auto r = carryTree(src.get(), src_st, from.path, to_dir, to_name, to_path, guard, out); !r) {
    return r;
  }
  // Delete the folder that was copied, not whatever may have taken its
  // name since; rmdir takes only an empty one.
  struct stat now;
  if (fstatat(from.parent.get(), from.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != src_st.st_dev || now.st_ino != src_st.st_ino) {
    return fail(EAGAIN, "changed while being moved: " + from.path);
  }
  if (unlinkat(from.parent.get(), from.name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) {
      return fail(ENOTEMPTY, "folder kept: entries kept appearing in " + from.path);
    }
    return fail("remove", from.path, errno);
  }
  out.source_removed++;
  return {};
}

OpResult<void> move(const Anchor& from, int to_dir, const std::string& to_name,
                    const std::string& to_path, const DirId& guard, CopyOutcome* outcome) {
  int e = renameNoReplace(from.parent.get(), from.name, to_dir, to_name);
  if (e == 0) return {};
  std::string rename_err = "rename " + from.path + " " + to_path + ": " + reason(e);
  if (e == EEXIST) return fail(EEXIST, rename_err);  // the name was taken meanwhile
  CopyOutcome local;
  CopyOutcome& out = outcome ? *outcome : local;
  auto r = copyThenRemove(from, to_dir, to_name, to_path, guard, &out);
  if (r) return {};
  if (r.error().code == EEXIST && !out.created) return fail(EEXIST, r.error().message);
  return fail(r.error().code, "rename: " + rename_err + "; copy+remove: " + r.error().message);
}

}  // namespace tarvolk::clean
