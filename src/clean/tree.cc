/*
 * Steps for walking a folder tree by open descriptors. listNames reads and sorts one folder,
 * reversed turns that list so the next name can be taken off the back, and climb goes up through
 * "..", comparing device and inode before the caller gets the descriptor. Failures travel as
 * OpError values built by fail.
 */
#include "clean/tree.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvolk::clean {

std::string child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::unexpected<OpError> fail(const char* op, const std::string& path, int code) {
  return std::unexpected(sysError(op, path, code));
}

std::unexpected<OpError> fail(int code, std::string message) {
  return std::unexpected(OpError{code, std::move(message)});
}

OpResult<std::vector<std::string>> listNames(int dir_fd, const std::string& path) {
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and the
  // caller's dir_fd stays open.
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
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero beforehand.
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

OpResult<void> unlinkEntry(int dir_fd, const std::string& name, const std::string& path,
                           int64_t* removed) {
  if (unlinkat(dir_fd, name.c_str(), 0) == 0) {
    if (removed) (*removed)++;
    return {};
  }
  if (errno == ENOENT) return {};
  return fail("remove", path, errno);
}

std::vector<std::string> reversed(std::vector<std::string> names) {
  std::reverse(names.begin(), names.end());
  return names;
}

bool sameDir(const DirId& a, const DirId& b) {
  return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino;
}

OpResult<Fd> climb(int fd, const DirId& want, const std::string& path) {
  Fd up(openat(fd, "..", kDirOpen));
  if (up.get() < 0) return fail("open", path, errno);
  if (!sameDir(dirId(up.get()), want)) {
    return fail(ESTALE, "folder moved during the operation: " + path);
  }
  return up;
}

}  // namespace tarvolk::clean
