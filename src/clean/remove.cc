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

OpResult<void> emptyDir(int dir_fd, const std::string& path, const std::vector<std::string>& keep) {
  auto names = listNames(dir_fd, path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    if (std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
    if (n.starts_with("tarvolk-")) {
      // A folder a run is filling stays; one nobody holds is deleted under
      // an exclusive lock, so no run can start filling it meanwhile.
      Fd q(openat(dir_fd, n.c_str(), kDirOpen | O_NONBLOCK));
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
