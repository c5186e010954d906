#include "util/tree_walk.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvolk::util {

namespace {

// The kind of one listed entry, with a stat only where d_type cannot tell
// (regular files need their metadata anyway). A regular file whose metadata
// cannot be read (a folder that can be listed but not searched) is still a
// kFile, without metadata. False when the kind cannot be told.
bool Classify(int dfd, const char* name, unsigned char type, struct stat* st, EntryKind* kind,
              const struct stat** stp) {
  *stp = nullptr;
  switch (type) {
    case DT_DIR: *kind = EntryKind::kDir; return true;
    case DT_LNK: *kind = EntryKind::kLink; return true;
    case DT_REG:
    case DT_UNKNOWN:
      if (fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        *kind = EntryKind::kFile;
        return type == DT_REG;
      }
      *kind = S_ISREG(st->st_mode)   ? EntryKind::kFile
              : S_ISDIR(st->st_mode) ? EntryKind::kDir
              : S_ISLNK(st->st_mode) ? EntryKind::kLink
                                     : EntryKind::kOther;
      if (*kind == EntryKind::kFile) *stp = st;
      return true;
    default: *kind = EntryKind::kOther; return true;
  }
}

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool OutOfDescriptors() { return errno == EMFILE || errno == ENFILE; }

}  // namespace

int WindowFor(int walkers) {
  struct rlimit rl;
  rlim_t limit = 256;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
  // A quarter of the process's descriptors for all the walkers together.
  int per = static_cast<int>(std::min<rlim_t>(limit / 4, 4096)) / std::max(walkers, 1) - 1;
  return std::clamp(per, 2, 16);
}

bool Listing::Read(int fd, bool sorted) {
  names.clear();
  ents.clear();
  bool ok = ReadAll(fd);
  if (sorted) {
    const char* base = names.data();
    std::sort(ents.begin(), ents.end(), [base](const Ent& a, const Ent& b) {
      return strcmp(base + a.off, base + b.off) < 0;
    });
  }
  return ok;
}

void Listing::Add(const char* name, unsigned char type) {
  if (IsDots(name)) return;
  ents.push_back({names.size(), type});
  names.append(name, strlen(name) + 1);
}

#ifdef __linux__
// getdents64 straight into a buffer: no DIR allocation and no fcntl per
// folder, which a walk of half a million files notices.
bool Listing::ReadAll(int fd) {
  alignas(8) char buf[32768];
  for (;;) {
    ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t pos = 0; pos < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + pos);
      pos += e->d_reclen;
      Add(e->d_name, e->d_type);
    }
  }
}
#else
bool Listing::ReadAll(int fd) {
  Fd dup_fd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (dup_fd.get() < 0) return false;
  DIR* d = fdopendir(dup_fd.get());
  if (d == nullptr) return false;
  dup_fd.release();  // the DIR owns it now
  while (struct dirent* e = readdir(d)) Add(e->d_name, e->d_type);
  closedir(d);
  return true;
}
#endif

void TreeWalk::Run(Fd fd, std::string path, size_t root) {
  root_ = root;
  path_ = std::move(path);
  depth_ = 0;
  closed_to_ = 1;
  Push(std::move(fd));
  while (depth_ > 0) {
    Frame& f = frames_[depth_ - 1];
    if (stop_.stop_requested()) {
      CloseAll();
      return;
    }
    if (f.next >= f.list.ents.size()) {
      Pop();
      continue;
    }
    size_t i = f.next++;
    const char* name = f.list.Name(i);
    path_.resize(f.path_len);
    EntryKind kind;
    const struct stat* stp;
    if (!Classify(f.fd.get(), name, f.list.ents[i].type, &st_, &kind, &stp)) continue;
    WalkEntry we{path_, name, f.fd.get(), kind, stp, root_};
    if (visit_(we) == WalkAction::kSkip || kind != EntryKind::kDir) continue;
    Fd child = OpenChild(f.fd.get(), name);
    if (child.get() < 0) continue;
    if (sharing_ != nullptr && sharing_->Wants()) {
      sharing_->Give(std::move(child), ChildPath(path_, name), root_);
      continue;
    }
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name;
    Push(std::move(child));
  }
}

// Opens folder `name` in `dfd`; when the process is out of descriptors,
// gives back the window's oldest ones first.
Fd TreeWalk::OpenChild(int dfd, const char* name) {
  for (;;) {
    Fd fd(openat(dfd, name, kDirFlags));
    if (fd.get() >= 0 || !OutOfDescriptors() || !CloseOldest()) return fd;
  }
}

// Closes the open descriptor nearest the top (never the walk's own top
// folder, nor the innermost one); false when there is none.
bool TreeWalk::CloseOldest() {
  if (closed_to_ + 1 >= depth_) return false;
  Frame& f = frames_[closed_to_];
  struct stat st;
  if (fstat(f.fd.get(), &st) == 0) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
  } else {
    f.dev = 0;
    f.ino = 0;
  }
  f.fd = Fd();
  closed_to_++;
  return true;
}

void TreeWalk::Push(Fd fd) {
  if (frames_.size() <= depth_) frames_.emplace_back();
  Frame& f = frames_[depth_];
  f.fd = std::move(fd);
  f.path_len = path_.size();
  f.next = 0;
  f.list.Read(f.fd.get(), sorted_);  // an unreadable folder keeps what it listed
  depth_++;
  while (static_cast<int>(depth_ - closed_to_) + 1 > window_ && CloseOldest()) {
  }
}

void TreeWalk::Pop() {
  Frame& top = frames_[depth_ - 1];
  size_t parent = depth_ - 2;
  if (depth_ >= 2 && parent >= 1 && parent < closed_to_) {
    Reopen(parent, top.fd.get());
    closed_to_ = parent;
  }
  top.fd = Fd();
  depth_--;
}

void TreeWalk::CloseAll() {
  for (; depth_ > 0; depth_--) frames_[depth_ - 1].fd = Fd();
}

bool TreeWalk::Same(int fd, const Frame& f) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino && f.ino != 0;
}

// Gives frame `k` (at least 1) its descriptor back: through ".." of its
// child `child_fd` when that is still the same folder, else down from the
// walk's top folder by name. A folder that cannot be found again is left:
// the rest of its entries are skipped.
void TreeWalk::Reopen(size_t k, int child_fd) {
  Frame& f = frames_[k];
  if (child_fd >= 0) {
    Fd up(openat(child_fd, "..", kDirFlags));
    if (up.get() >= 0 && Same(up.get(), f)) {
      f.fd = std::move(up);
      return;
    }
  }
  Fd cur;  // the folder reached so far below the top one (which stays open)
  int at = frames_[0].fd.get();
  for (size_t i = 1; i <= k && at >= 0; i++) {
    const Frame& up = frames_[i - 1];
    Fd next(openat(at, up.list.Name(up.next - 1), kDirFlags));
    if (next.get() >= 0 && !Same(next.get(), frames_[i])) next = Fd();
    cur = std::move(next);
    at = cur.get();
  }
  f.fd = std::move(cur);
  if (f.fd.get() < 0) f.next = f.list.ents.size();
  // Ancestors between the top and `k` stay closed; each is found the same
  // way when the walk comes back to it.
}

}  // namespace tarvolk::util
