#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/path.h"
#include "util/strings.h"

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

std::optional<std::string> RealPath(const std::string& path) {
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
  if (d == nullptr) return Fail(Format("open %s: %s", path.c_str(), strerror(errno)));
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Result<void> WriteFileAtomic(const std::string& path, const std::string& data, int mode) {
  std::string tmp = JoinPath(DirName(path), "." + BaseName(path) + ".tmp-XXXXXX");
  int fd = mkstemp(tmp.data());
  if (fd < 0) return Fail(Format("write %s: %s", path.c_str(), strerror(errno)));
  struct stat old;
  fchmod(fd, static_cast<mode_t>(stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : mode));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      unlink(tmp.c_str());
      return Fail(Format("write %s: %s", path.c_str(), strerror(err)));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(Format("write %s: %s", path.c_str(), strerror(err)));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(Format("write %s: %s", path.c_str(), strerror(err)));
  }
  return {};
}

Result<void> MakeDirs(const std::string& path, int mode) {
  std::string clean = CleanPath(path);
  struct stat st;
  if (stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Format("mkdir %s: not a directory", clean.c_str()));
  }
  std::string parent = DirName(clean);
  if (parent != clean && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  if (mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return Fail(Format("mkdir %s: %s", clean.c_str(), strerror(errno)));
  }
  return {};
}

std::optional<int64_t> ModTime(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

}  // namespace tarvolk::util
