/*
 * Records a folder tree as text that two snapshots can be compared by, and mounts a private tmpfs
 * for a test. The walk uses lstat, so links are recorded and not entered. PrivateTmpfs stops at
 * the first step that fails and keeps the reason in `why_`; its destructor undoes the mount and
 * the folder if they were made, while the mount namespace stays.
 */
#include "support/trees.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/support.h"
#include "util/fs.h"

namespace tarvolk::testing {

namespace {

struct timespec modTime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

}  // namespace

std::map<std::string, std::string> TreeSnapshot(const std::string& top) {
  std::map<std::string, std::string> out;
  std::function<void(const std::string&, const std::string&)> entry = [&](const std::string& p,
                                                                          const std::string& rel) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
      out[rel] = "missing";
      return;
    }
    const struct timespec t = modTime(st);
    const std::string bits = std::to_string(st.st_mode & 07777) + " " + std::to_string(t.tv_sec) +
                             "." + std::to_string(t.tv_nsec);
    if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir " + bits;
      // A folder that cannot be listed keeps its own line but adds no children.
      if (auto names = util::ListDir(p)) {
        for (const auto& n : *names) entry(p + "/" + n, rel.empty() ? n : rel + "/" + n);
      }
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t k = readlink(p.c_str(), buf, sizeof buf);
      // A link is recorded by its target alone, without mode or time.
      out[rel] = "link " + std::string(buf, static_cast<size_t>(k > 0 ? k : 0));
    } else if (S_ISFIFO(st.st_mode)) {
      out[rel] = "fifo " + bits;
    } else if (S_ISREG(st.st_mode)) {
      out[rel] = "file " + bits + " " + ReadText(p);
    } else {
      out[rel] = "other " + bits;
    }
  };
  // The top itself has the key "", so its children's keys start without a slash.
  entry(top, "");
  return out;
}

PrivateTmpfs::PrivateTmpfs() {
#ifdef __linux__
  // One unshare serves later objects too, so the flag outlives each of them.
  static bool unshared = false;
  if (!unshared) {
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("unshare: ") + strerror(errno);
      return;
    }
    // Without this, a mount made here could propagate to the namespace the process came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("mount --make-rprivate: ") + strerror(errno);
      return;
    }
    unshared = true;
  }
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvolk-vol-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    why_ = std::string("mkdtemp: ") + strerror(errno);
    return;
  }
  dir_ = tmpl;
  if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=512m,mode=0755") != 0) {
    why_ = std::string("mount tmpfs: ") + strerror(errno);
    return;
  }
  mounted_ = true;
#else
  why_ = "mount namespaces are a Linux facility";
#endif
}

PrivateTmpfs::~PrivateTmpfs() {
#ifdef __linux__
  // A lazy unmount succeeds even while files on the volume are still open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
#endif
  if (!dir_.empty()) rmdir(dir_.c_str());  // the mount point alone: empty once unmounted
}

}  // namespace tarvolk::testing
