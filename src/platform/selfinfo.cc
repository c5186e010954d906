/*
 * Asks the operating system where the running program lies and probes two folders to learn whether
 * their listing is denied; the path lookup has one branch for macOS and one for other systems.
 */
#include "platform/selfinfo.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "util/path.h"

namespace tarvolk::platform {

namespace {

#ifdef __APPLE__
// The working directory when the program started, before anything could
// change it: a relative start path is relative to it.
std::string startDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}
// Set during static initialisation, so before main runs. It stays empty when getcwd fails, and a
// relative start path then gives "".
const std::string kStartDir = startDir();
#endif

}  // namespace

std::string ExecutablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  // With size 0 this call fails on purpose and only stores the needed length in size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  std::string path(buf.data());
  if (path.empty()) return "";
  if (path[0] != '/') {
    if (kStartDir.empty()) return "";
    if (path.starts_with("./")) path.erase(0, 2);
    path = util::JoinPath(kStartDir, path);
  }
  return path;
#else
  std::vector<char> buf(PATH_MAX + 1, '\0');
  // readlink writes no terminator, so the count it returns sets the string's length.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
#endif
}

bool FullDiskAccess(const std::string& home) {
  for (const char* rel : {"Library/Mail", "Library/Safari"}) {
    DIR* d = opendir(util::JoinPath(home, rel).c_str());
    if (d == nullptr) {
      // Only a refusal proves the grant is lacking; a missing folder proves nothing, so the next
      // one is tried.
      if (errno == EACCES || errno == EPERM) return false;
      continue;
    }
    closedir(d);
  }
  return true;
}

}  // namespace tarvolk::platform
