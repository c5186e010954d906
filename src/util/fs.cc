/*
 * Wraps file system calls so that failures come back as values: an empty optional, false, a
 * Result, or -1 with errno. OpenPath and LStatPath handle paths too long for one system call, and
 * ReadFile opens through OpenPath. Descriptors held in Fd close without disturbing errno, so an
 * early return still reports the call that failed.
 */
#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/fd.h"
#include "util/path.h"
#include "util/sys_error.h"

namespace tarvolk::util {

std::string Home() {
  const char* h = getenv("HOME");
  if (h == nullptr || *h == '\0') return "/Users/unknown";
  return CleanPath(h);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> RealPath(const std::string& path) {
  // c_str() ends at the first NUL, so without this a path with an embedded NUL would resolve as
  // its shorter prefix.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  free(r);
  return out;
}

bool IsRoot() { return geteuid() == 0; }

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return sysFail("open", path, errno);
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

int OpenPath(const std::string& path, int flags) {
  flags |= O_CLOEXEC;
  if (path.size() < PATH_MAX) return open(path.c_str(), flags);
  Fd dir;  // empty: the working folder
  auto at = [&dir] { return dir.get() >= 0 ? dir.get() : AT_FDCWD; };
  size_t start = 0;
  while (path.size() - start >= PATH_MAX) {
    // The last slash that keeps the piece, with its terminating NUL, within PATH_MAX. Were that
    // 1024 and start 0, the search would begin at index 1023, so a piece has at most 1023 bytes. A
    // slash found before start belongs to an earlier piece and means the current name is too long.
    size_t cut = path.rfind('/', start + PATH_MAX - 1);
    if (cut == std::string::npos || cut < start) {
      errno = ENAMETOOLONG;  // one name longer than PATH_MAX
      return -1;
    }
    std::string piece = path.substr(start, cut - start);
    // The only slash in reach is the leading one. Left empty, the piece would be skipped and an
    // absolute path would be opened relative to the working folder.
    if (cut == 0) piece = "/";
    start = cut + 1;
    if (piece.empty()) continue;  // "//"
    Fd next(openat(at(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    // Closes the previous folder, so the walk holds at most two descriptors however long the path
    // is.
    dir = std::move(next);
  }
  std::string rest = path.substr(start);
  // The rest is empty when the path ended at the last cut; "." then opens the folder already
  // reached.
  return openat(at(), rest.empty() ? "." : rest.c_str(), flags);
}

bool LStatPath(const std::string& path, struct stat* st) {
  if (path.size() < PATH_MAX) return lstat(path.c_str(), st) == 0;
  // Finds the slash before the last name, ignoring trailing ones. In "/a/b//" the last other
  // character is at 3 and the slash before it at 2, giving parent "/a" and name "b".
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return false;
  }
  Fd dir(OpenPath(path.substr(0, slash == 0 ? 1 : slash), O_RDONLY | O_DIRECTORY));
  if (dir.get() < 0) return false;
  std::string name = path.substr(slash + 1);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return fstatat(dir.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> ReadFile(const std::string& path, const ReadLimits& limits) {
  // Refused before opening where possible: opening a device can have
  // effects of its own. The check is repeated on the open file, which may
  // have been swapped in the meantime.
  struct stat st;
  if (limits.follow_link ? stat(path.c_str(), &st) != 0 : !LStatPath(path, &st)) {
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > limits.max_bytes) return std::nullopt;
  // These flags cover a swap after the check above: O_NONBLOCK keeps a pipe from stalling the
  // open, O_NOCTTY keeps a terminal from becoming the controlling one, and O_NOFOLLOW refuses a
  // new link.
  Fd fd(OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | (limits.follow_link ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return std::nullopt;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limits.max_bytes) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(out.size()) > limits.max_bytes)
      return std::nullopt;  // grew while read
  }
  return out;
}

Result<void> WriteFileAtomic(const std::string& path, const std::string& data, int mode) {
  std::string tmp = JoinPath(DirName(path), "." + BaseName(path) + ".tmp-XXXXXX");
  // mkstemp fills in the X's in place, so tmp names the real file for the later unlink and rename.
  Fd fd(mkstemp(tmp.data()));
  if (fd.get() < 0) return sysFail("write", path, errno);
  // The temporary file goes on every failure, leaving errno as it was.
  auto failed = [&](int err) {
    fd = Fd();
    unlink(tmp.c_str());
    return sysFail("write", path, err);
  };
  struct stat old;
  // mkstemp creates the file with owner-only access, so permissions are set here, before the
  // rename makes it visible under `path`. The mask drops the file type bits.
  fchmod(fd.get(),
         stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : static_cast<mode_t>(mode));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Data must reach the disk before the rename, or a crash could leave the new name on incomplete
  // contents. release() hands the descriptor to this close, whose result counts, and keeps Fd from
  // closing it again.
  if (fsync(fd.get()) != 0 || close(fd.release()) != 0) return failed(errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

Result<void> MakeDirs(const std::string& path, int mode) {
  std::string clean = CleanPath(path);
  struct stat st;
  if (stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysFail("mkdir", clean, ENOTDIR);
  }
  std::string parent = DirName(clean);
  // Parents are made first, from the top down; the recursion ends at an existing folder, "/" or
  // ".".
  if (parent != clean && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  // EEXIST is accepted because another process may make the folder between the stat and this call.
  if (mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return sysFail("mkdir", clean, errno);
  }
  return {};
}

std::optional<int64_t> ModTime(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

}  // namespace tarvolk::util
