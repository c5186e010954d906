#include "clean/attrs.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <vector>

#if defined(__APPLE__)
#include <sys/acl.h>
#endif

#include "clean/tree.h"
#include "util/sys_error.h"

namespace tarvolk::clean {

void statTimes(const struct stat& st, struct timespec ts[2]) {
#if defined(__APPLE__)
  ts[0] = st.st_atimespec;
  ts[1] = st.st_mtimespec;
#else
  ts[0] = st.st_atim;
  ts[1] = st.st_mtim;
#endif
}

struct timespec changeTime(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

OpResult<Held> holdEntry(int dir, const std::string& name, const std::string& path) {
  Held h;
#if defined(__linux__)
  h.fd = Fd(openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  h.by_path = true;
#else
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("open", path, errno);
#if defined(__APPLE__)
  int as_itself = S_ISLNK(st.st_mode) ? O_SYMLINK : O_NOFOLLOW;
#else
  int as_itself = O_NOFOLLOW;
#endif
  h.fd = Fd(openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | as_itself));
#endif
  if (h.fd.get() < 0) return fail("open", path, errno);
  return h;
}

namespace {

#if defined(ENOATTR)
constexpr int kNoAttr = ENOATTR;
#else
constexpr int kNoAttr = ENODATA;
#endif

bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

// The extended-attribute calls on one side of a copy.
class Attrs {
 public:
  explicit Attrs(const Side& s) : fd_(s.fd) {
    if (s.by_path) proc_ = "/proc/self/fd/" + std::to_string(s.fd);
  }

#if defined(__APPLE__)
  ssize_t list(char* buf, size_t size) const { return flistxattr(fd_, buf, size, 0); }
  ssize_t get(const char* name, void* buf, size_t size) const {
    return fgetxattr(fd_, name, buf, size, 0, 0);
  }
  int set(const char* name, const void* value, size_t size) const {
    return fsetxattr(fd_, name, value, size, 0, 0);
  }
#elif defined(__linux__)
  // The calls that follow a name stop at the entry /proc/self/fd names,
  // which is the O_PATH descriptor's entry itself.
  ssize_t list(char* buf, size_t size) const {
    return proc_.empty() ? flistxattr(fd_, buf, size) : listxattr(proc_.c_str(), buf, size);
  }
  ssize_t get(const char* name, void* buf, size_t size) const {
    return proc_.empty() ? fgetxattr(fd_, name, buf, size)
                         : getxattr(proc_.c_str(), name, buf, size);
  }
  int set(const char* name, const void* value, size_t size) const {
    return proc_.empty() ? fsetxattr(fd_, name, value, size, 0)
                         : setxattr(proc_.c_str(), name, value, size, 0);
  }
#else
  ssize_t list(char*, size_t) const { return 0; }
  ssize_t get(const char*, void*, size_t) const {
    errno = ENOTSUP;
    return -1;
  }
  int set(const char*, const void*, size_t) const {
    errno = ENOTSUP;
    return -1;
  }
#endif

  // The attribute names (none where the file system keeps none), or the
  // errno value.
  std::expected<std::vector<std::string>, int> names() const {
    std::string buf;
    if (auto r = read([&](char* b, size_t n) { return list(b, n); }, buf); r != 0) {
      if (unsupported(r)) return std::vector<std::string>{};
      return std::unexpected(r);
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < buf.size();) {
      size_t end = buf.find('\0', i);
      if (end == std::string::npos) end = buf.size();
      if (end > i) out.push_back(buf.substr(i, end - i));
      i = end + 1;
    }
    return out;
  }

  // The value of `name` into `out`: 0 or the errno value.
  int value(const std::string& name, std::string& out) const {
    return read([&](char* b, size_t n) { return get(name.c_str(), b, n); }, out);
  }

 private:
  // Asks for the size, then the bytes, again when they grew in between.
  template <class Call>
  static int read(const Call& call, std::string& out) {
    for (int tries = 0; tries < 8; tries++) {
      ssize_t n = call(nullptr, 0);
      if (n < 0) return errno;
      out.assign(static_cast<size_t>(n), '\0');
      if (n == 0) return 0;
      ssize_t got = call(out.data(), out.size());
      if (got >= 0) {
        out.resize(static_cast<size_t>(got));
        return 0;
      }
      if (errno != ERANGE) return errno;
    }
    return ERANGE;
  }

  int fd_;
  std::string proc_;
};

std::unexpected<OpError> cannotCarry(const std::string& what, const std::string& path, int code) {
  return fail(code, "cannot carry " + what + " of " + path + ": " + util::sysReason(code));
}

// Every extended attribute of `from` onto `to`. One the destination already
// holds with the same value (a label the system gave the new entry) is not
// written again.
OpResult<void> carryAttrs(const Side& from, const Side& to) {
  Attrs src(from), dst(to);
  auto names = src.names();
  if (!names) return fail("listxattr", from.path, names.error());
  std::string v, there;
  for (const auto& n : *names) {
    if (int e = src.value(n, v); e != 0) {
      if (e == kNoAttr) return fail(EAGAIN, "changed while being moved: " + from.path);
      return fail("getxattr", from.path, e);
    }
    if (dst.value(n, there) == 0 && there == v) continue;
    if (dst.set(n.c_str(), v.data(), v.size()) != 0) {
      return cannotCarry("the extended attribute " + n, from.path, errno);
    }
  }
  return {};
}

#if defined(__APPLE__)
// Flags a user sets and a copy keeps. The others belong to the system
// (compression, whose data the copy holds expanded; tracking; iCloud) or
// lock the entry, and a locked entry is never copied (see lockedEntry).
constexpr unsigned kCarriedFlags = UF_NODUMP | UF_HIDDEN | UF_OPAQUE;

OpResult<void> carryAcl(const Side& from, const Side& to) {
  acl_t acl = acl_get_fd_np(from.fd, ACL_TYPE_EXTENDED);
  if (acl == nullptr) {
    if (errno == ENOENT || unsupported(errno)) return {};  // none
    return fail("acl_get", from.path, errno);
  }
  int r = acl_set_fd_np(to.fd, acl, ACL_TYPE_EXTENDED);
  int e = errno;
  acl_free(acl);
  if (r != 0) return cannotCarry("the access control list", from.path, e);
  return {};
}
#endif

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

}  // namespace

OpResult<void> carryMeta(const struct stat& st, const Side& from, const Side& to) {
  const bool link = S_ISLNK(st.st_mode);
  if (geteuid() == 0) {
    int r = link ? fchownat(to.dir, to.name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW)
                 : fchown(to.fd, st.st_uid, st.st_gid);
    if (r != 0) return fail("chown", to.path, errno);
  }
  if (auto r = carryAttrs(from, to); !r) return r;
#if defined(__APPLE__)
  if (auto r = carryAcl(from, to); !r) return r;
#endif
  // A link's own bits mean nothing to the systems we run on.
  if (!link && fchmod(to.fd, keptMode(st, to.fd)) != 0) return fail("chmod", to.path, errno);
  struct timespec ts[2];
  statTimes(st, ts);
  int r = link ? utimensat(to.dir, to.name.c_str(), ts, AT_SYMLINK_NOFOLLOW) : futimens(to.fd, ts);
  if (r != 0) return fail("utimes", to.path, errno);
#if defined(__APPLE__)
  if ((st.st_flags & kCarriedFlags) != 0 && fchflags(to.fd, st.st_flags & kCarriedFlags) != 0) {
    return cannotCarry("the flags", from.path, errno);
  }
#endif
  return {};
}

bool lockedEntry(const struct stat& st) {
#if defined(__APPLE__)
  unsigned lock = UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND;
#if defined(SF_RESTRICTED)
  lock |= SF_RESTRICTED;
#endif
#if defined(SF_NOUNLINK)
  lock |= SF_NOUNLINK;
#endif
  return (st.st_flags & lock) != 0;
#else
  (void)st;
  return false;
#endif
}

}  // namespace tarvolk::clean
