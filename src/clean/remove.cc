#include "clean/remove.h"

#include <dirent.h>
#include <fcntl.h>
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

// Deletes everything inside the open folder `dir_fd`, in name order.
OpResult<void> removeContents(int dir_fd, const std::string& path, int64_t* removed) {
  auto names = listNames(dir_fd, path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    if (auto r = removeAt(dir_fd, n, child(path, n), removed); !r) return r;
  }
  return {};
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
    // Swapped for a link or a file since the stat: remove that entry itself.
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

OpResult<void> emptyDir(int dir_fd, const std::string& path, const std::vector<std::string>& keep) {
  auto names = listNames(dir_fd, path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    if (std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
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

OpResult<void> copyFile(int src_dir, const std::string& name, const std::string& src_path,
                        int to_dir, const std::string& to_name, const std::string& to_path,
                        bool* created) {
  struct stat st;
  if (fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("lstat", src_path, errno);
  }
  if (!S_ISREG(st.st_mode)) return {};  // links and special entries are not carried over
  // O_NONBLOCK: an entry swapped for a pipe must not hang the open.
  Fd in(openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return fail("open", src_path, errno);
  if (fstat(in.get(), &st) != 0) return fail("stat", src_path, errno);
  if (!S_ISREG(st.st_mode)) return {};
  mode_t perm = st.st_mode & 0777;
  Fd out(openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                perm));
  if (out.get() < 0) return fail("open", to_path, errno);
  if (created) *created = true;
  static constexpr size_t kBuf = 1 << 18;
  std::vector<char> buf(kBuf);
  for (;;) {
    ssize_t n = read(in.get(), buf.data(), buf.size());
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
  fchmod(out.get(), perm);  // the umask may have narrowed the creation mode
  if (close(out.release()) != 0) return fail("close", to_path, errno);
  return {};
}

OpResult<void> copyDir(int src_dir, const std::string& src_path, int to_dir,
                       const std::string& to_name, const std::string& to_path, const DirId& guard,
                       bool* created) {
  DirId me = dirId(src_dir);
  if (guard.valid && me.valid && me.dev == guard.dev && me.ino == guard.ino) {
    return fail(EINVAL, "destination " + to_path + " is inside source " + src_path);
  }
  if (mkdirat(to_dir, to_name.c_str(), 0700) != 0) return fail("mkdir", to_path, errno);
  if (created) *created = true;
  Fd dst(openat(to_dir, to_name.c_str(), kDirOpen));
  if (dst.get() < 0) return fail("open", to_path, errno);
  fchmod(dst.get(), 0700);
  auto names = listNames(src_dir, src_path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    std::string sp = child(src_path, n), dp = child(to_path, n);
    struct stat st;
    if (fstatat(src_dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // vanished meanwhile
      return fail("lstat", sp, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      Fd sub(openat(src_dir, n.c_str(), kDirOpen));
      if (sub.get() < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // gone or swapped
        return fail("open", sp, errno);
      }
      if (auto r = copyDir(sub.get(), sp, dst.get(), n, dp, guard, nullptr); !r) return r;
      continue;
    }
    if (auto r = copyFile(src_dir, n, sp, dst.get(), n, dp, nullptr); !r) {
      struct stat again;
      if (fstatat(src_dir, n.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        continue;  // vanished between the listing and the copy
      }
      return r;
    }
  }
  return {};
}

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
    if (auto r = copyFile(from.parent.get(), from.name, from.path, to_dir, to_name, to_path,
                          &out.created);
        !r) {
      return r;
    }
    return unlinkEntry(from.parent.get(), from.name, from.path, &out.source_removed);
  }
  Fd src(openat(from.parent.get(), from.name.c_str(), kDirOpen));
  if (src.get() < 0) return fail("open", from.path, errno);
  if (auto r = copyDir(src.get(), from.path, to_dir, to_name, to_path, guard, &out.created); !r) {
    return r;
  }
  // Delete the folder that was copied (through its open descriptor), not
  // whatever may have taken its name since.
  if (auto r = removeContents(src.get(), from.path, &out.source_removed); !r) return r;
  if (unlinkat(from.parent.get(), from.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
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
