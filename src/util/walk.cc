#include "util/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/fs.h"
#include "util/sum.h"

namespace tarvolk::util {

std::string ChildPath(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

std::string WalkEntry::Path() const { return ChildPath(dir, name); }

int Processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int WorkerCount() { return std::min(Processors(), 8); }

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// A folder's entries, read whole when it is opened: the walk may close the
// folder's descriptor before it is done with the entries. Names sit in one
// NUL-separated buffer, so a folder costs no allocation per entry (and none
// at all once the buffers have grown).
struct Listing {
  struct Ent {
    size_t off;
    unsigned char type;
  };
  std::string names;
  std::vector<Ent> ents;

  const char* Name(size_t i) const { return names.data() + ents[i].off; }

  // Reads every entry of the open folder but "." and ".."; false when the
  // folder cannot be read at all (whatever was read is kept).
  bool Read(int fd, bool sorted) {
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

 private:
  void Add(const char* name, unsigned char type) {
    if (IsDots(name)) return;
    ents.push_back({names.size(), type});
    names.append(name, strlen(name) + 1);
  }

#ifdef __linux__
  // getdents64 straight into a buffer: no DIR allocation and no fcntl per
  // folder, which a walk of half a million files notices.
  bool ReadAll(int fd) {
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
  bool ReadAll(int fd) {
    int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return false;
    DIR* d = fdopendir(dup_fd);
    if (d == nullptr) {
      close(dup_fd);
      return false;
    }
    while (struct dirent* e = readdir(d)) Add(e->d_name, e->d_type);
    closedir(d);
    return true;
  }
#endif
};

// The descriptors one walker keeps open along its current path. Below that
// many levels the folders nearest the top are closed and reopened on the way
// back, so a walk needs the same few descriptors at any depth.
int WindowFor(int walkers) {
  struct rlimit rl;
  rlim_t limit = 256;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
  // A quarter of the process's descriptors for all the walkers together.
  int per = static_cast<int>(std::min<rlim_t>(limit / 4, 4096)) / std::max(walkers, 1) - 1;
  return std::clamp(per, 2, 16);
}

// Where a walker hands folders it finds to other walkers (the parallel
// walk); the serial walk has none.
class Sharing {
 public:
  virtual ~Sharing() = default;
  // True when another walker could use a folder now.
  virtual bool Wants() const = 0;
  // Takes the open folder `fd` with its path.
  virtual void Give(int fd, std::string path, size_t root) = 0;
};

// Depth-first walk of one tree with an explicit stack of folders: no
// recursion, so any depth fits in a small thread stack. Every folder is
// opened relative to its parent's descriptor (a path of any length is
// reached); only the window's worth of descriptors stays open, the rest
// being reopened through ".." when the walk comes back up, checked to be
// the same folder, else reopened from the walk's top folder downwards, else
// left.
class TreeWalk {
 public:
  TreeWalk(const WalkVisitor& visit, bool sorted, const std::stop_token& stop, int window,
           Sharing* sharing)
      : visit_(visit), sorted_(sorted), stop_(stop), window_(window), sharing_(sharing) {}

  // Walks below the open folder `fd` (owned) whose path is `path`.
  void Run(int fd, std::string path, size_t root) {
    root_ = root;
    path_ = std::move(path);
    depth_ = 0;
    closed_to_ = 1;
    Push(fd);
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
      if (!Classify(f.fd, name, f.list.ents[i].type, &st_, &kind, &stp)) continue;
      WalkEntry we{path_, name, f.fd, kind, stp, root_};
      if (visit_(we) == WalkAction::kSkip || kind != EntryKind::kDir) continue;
      int cfd = OpenChild(f.fd, name);
      if (cfd < 0) continue;
      if (sharing_ != nullptr && sharing_->Wants()) {
        sharing_->Give(cfd, ChildPath(path_, name), root_);
        continue;
      }
      if (path_.empty() || path_.back() != '/') path_ += '/';
      path_ += name;
      Push(cfd);
    }
  }

 private:
  struct Frame {
    int fd = -1;
    dev_t dev = 0;  // identity, recorded when the descriptor is closed early
    ino_t ino = 0;
    size_t path_len = 0;
    size_t next = 0;
    Listing list;
  };

  // Opens folder `name` in `dfd`; when the process is out of descriptors,
  // gives back the window's oldest ones first.
  int OpenChild(int dfd, const char* name) {
    for (;;) {
      int fd = openat(dfd, name, kDirFlags);
      if (fd >= 0 || !OutOfDescriptors() || !CloseOldest()) return fd;
    }
  }

  // Closes the open descriptor nearest the top (never the walk's own top
  // folder, nor the innermost one); false when there is none.
  bool CloseOldest() {
    if (closed_to_ + 1 >= depth_) return false;
    Frame& f = frames_[closed_to_];
    struct stat st;
    if (fstat(f.fd, &st) == 0) {
      f.dev = st.st_dev;
      f.ino = st.st_ino;
    } else {
      f.dev = 0;
      f.ino = 0;
    }
    close(f.fd);
    f.fd = -1;
    closed_to_++;
    return true;
  }

  void Push(int fd) {
    if (frames_.size() <= depth_) frames_.emplace_back();
    Frame& f = frames_[depth_];
    f.fd = fd;
    f.path_len = path_.size();
    f.next = 0;
    f.list.Read(fd, sorted_);  // an unreadable folder keeps what it listed
    depth_++;
    while (static_cast<int>(depth_ - closed_to_) + 1 > window_ && CloseOldest()) {
    }
  }

  void Pop() {
    Frame& top = frames_[depth_ - 1];
    size_t parent = depth_ - 2;
    if (depth_ >= 2 && parent >= 1 && parent < closed_to_) {
      Reopen(parent, top.fd);
      closed_to_ = parent;
    }
    if (top.fd >= 0) close(top.fd);
    top.fd = -1;
    depth_--;
  }

  void CloseAll() {
    for (; depth_ > 0; depth_--) {
      Frame& f = frames_[depth_ - 1];
      if (f.fd >= 0) close(f.fd);
      f.fd = -1;
    }
  }

  bool Same(int fd, const Frame& f) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino && f.ino != 0;
  }

  // Gives frame `k` its descriptor back: through ".." of its child `child_fd`
  // when that is still the same folder, else down from the walk's top
  // folder by name. A folder that cannot be found again is left: the rest
  // of its entries are skipped.
  void Reopen(size_t k, int child_fd) {
    Frame& f = frames_[k];
    if (child_fd >= 0) {
      int fd = openat(child_fd, "..", kDirFlags);
      if (fd >= 0 && Same(fd, f)) {
        f.fd = fd;
        return;
      }
      if (fd >= 0) close(fd);
    }
    int cur = frames_[0].fd;
    for (size_t i = 1; i <= k && cur >= 0; i++) {
      const Frame& up = frames_[i - 1];
      int next = openat(cur, up.list.Name(up.next - 1), kDirFlags);
      if (next >= 0 && !Same(next, frames_[i])) {
        close(next);
        next = -1;
      }
      if (cur != frames_[0].fd) close(cur);
      cur = next;
    }
    f.fd = cur;
    if (cur < 0) f.next = f.list.ents.size();
    // Ancestors between the top and `k` stay closed; each is found the same
    // way when the walk comes back to it.
  }

  const WalkVisitor& visit_;
  bool sorted_;
  const std::stop_token& stop_;
  int window_;
  Sharing* sharing_;
  std::vector<Frame> frames_;  // kept between folders (and runs) to reuse their buffers
  size_t depth_ = 0;
  size_t closed_to_ = 1;  // frames [1, closed_to_) have their descriptors closed
  size_t root_ = 0;
  std::string path_;  // path of the folder being listed; entries' `dir`
  struct stat st_;
};

// Several walkers share a small stack of open folders, each tagged with the
// root it lies under. A walker descends on its own and gives a folder it
// finds to the stack only while the stack holds fewer than one per walker,
// so idle walkers find work and the stack (each entry an open descriptor)
// stays small.
class ParallelWalk final : public Sharing {
 public:
  struct Folder {
    int fd;  // -1: not opened yet, opened by path when taken
    std::string path;
    size_t root;
  };

  ParallelWalk(const WalkVisitor& visit, int threads, std::stop_token stop)
      : visit_(visit), threads_(threads), stop_(std::move(stop)) {}

  void Run(std::vector<Folder> roots) {
    stack_ = std::move(roots);
    queued_ = stack_.size();
    int window = WindowFor(threads_);
    std::vector<std::jthread> pool;
    for (int i = 1; i < threads_; i++) pool.emplace_back([this, window] { Work(window); });
    Work(window);  // the caller's thread is one of the walkers
  }

  bool Wants() const override {
    return queued_.load(std::memory_order_relaxed) < static_cast<size_t>(threads_);
  }

  void Give(int fd, std::string path, size_t root) override {
    std::lock_guard lock(mu_);
    stack_.push_back({fd, std::move(path), root});
    queued_.store(stack_.size(), std::memory_order_relaxed);
    cv_.notify_one();
  }

 private:
  void Work(int window) {
    TreeWalk walk(visit_, false, stop_, window, this);
    for (;;) {
      Folder dir;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !stack_.empty() || active_ == 0; });
        if (stop_.stop_requested()) {
          for (const auto& f : stack_) {
            if (f.fd >= 0) close(f.fd);
          }
          stack_.clear();
        }
        if (stack_.empty()) {
          queued_.store(0, std::memory_order_relaxed);
          cv_.notify_all();
          return;
        }
        dir = std::move(stack_.back());
        stack_.pop_back();
        queued_.store(stack_.size(), std::memory_order_relaxed);
        active_++;
      }
      int fd = dir.fd >= 0 ? dir.fd : OpenPath(dir.path, kDirFlags);
      if (fd >= 0) walk.Run(fd, std::move(dir.path), dir.root);
      std::lock_guard lock(mu_);
      active_--;
      if (active_ == 0 || !stack_.empty()) cv_.notify_all();
    }
  }

  const WalkVisitor& visit_;
  int threads_;
  std::stop_token stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Folder> stack_;
  std::atomic<size_t> queued_{0};
  int active_ = 0;
};

}  // namespace

bool Walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit) {
  int fd = OpenPath(root, kDirFlags);
  if (fd < 0) return false;
  if (opts.threads <= 1) {
    TreeWalk(visit, opts.sorted, opts.stop, WindowFor(1), nullptr).Run(fd, root, 0);
  } else {
    std::vector<ParallelWalk::Folder> roots;
    roots.push_back({fd, root, 0});
    ParallelWalk(visit, opts.threads, opts.stop).Run(std::move(roots));
  }
  return true;
}

SizeCount DirSize(const std::string& path, int threads, std::stop_token stop) {
  return DirSizes({path}, threads, std::move(stop))[0];
}

std::vector<SizeCount> DirSizes(const std::vector<std::string>& paths, int threads,
                                std::stop_token stop) {
  std::vector<SizeCount> out(paths.size());
  std::vector<ParallelWalk::Folder> folders;
  for (size_t i = 0; i < paths.size(); i++) {
    struct stat st;
    if (!LStatPath(paths[i], &st)) continue;
    if (S_ISREG(st.st_mode)) out[i] = {static_cast<int64_t>(st.st_size), 1};
    if (S_ISDIR(st.st_mode)) folders.push_back({-1, paths[i], i});
  }
  if (folders.empty()) return out;
  std::vector<std::atomic<int64_t>> bytes(paths.size()), files(paths.size());
  WalkVisitor count = [&](const WalkEntry& e) {
    if (e.kind == EntryKind::kFile) {
      if (e.st == nullptr) return WalkAction::kContinue;
      AddSat(bytes[e.root], static_cast<int64_t>(e.st->st_size));
      files[e.root].fetch_add(1, std::memory_order_relaxed);
    }
    return WalkAction::kContinue;
  };
  std::vector<size_t> measured;
  for (const auto& f : folders) measured.push_back(f.root);
  if (threads <= 1) {
    TreeWalk walk(count, false, stop, WindowFor(1), nullptr);
    for (auto& f : folders) {
      if (stop.stop_requested()) break;
      int fd = OpenPath(f.path, kDirFlags);
      if (fd >= 0) walk.Run(fd, std::move(f.path), f.root);
    }
  } else {
    ParallelWalk(count, threads, std::move(stop)).Run(std::move(folders));
  }
  for (size_t i : measured) out[i] = {bytes[i].load(), files[i].load()};
  return out;
}

}  // namespace tarvolk::util
