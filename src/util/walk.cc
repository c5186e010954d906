#include "util/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
// (regular files need their metadata anyway). False when the entry vanished
// or its metadata cannot be read.
bool Classify(int dfd, const char* name, unsigned char type, struct stat* st, EntryKind* kind,
              const struct stat** stp) {
  *stp = nullptr;
  switch (type) {
    case DT_DIR: *kind = EntryKind::kDir; return true;
    case DT_LNK: *kind = EntryKind::kLink; return true;
    case DT_REG:
    case DT_UNKNOWN:
      if (fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      *kind = S_ISREG(st->st_mode)   ? EntryKind::kFile
              : S_ISDIR(st->st_mode) ? EntryKind::kDir
              : S_ISLNK(st->st_mode) ? EntryKind::kLink
                                     : EntryKind::kOther;
      if (*kind == EntryKind::kFile) *stp = st;
      return true;
    default: *kind = EntryKind::kOther; return true;
  }
}

// The entries of one open folder, in the order the folder gives them:
// getdents64 on Linux (no DIR allocation and no fcntl per folder, which a
// walk of half a million files notices), readdir elsewhere. Owns the
// descriptor.
class DirStream {
 public:
#ifdef __linux__
  explicit DirStream(int fd) : fd_(fd), buf_(new char[kBufBytes]) {}
  ~DirStream() { close(fd_); }
  bool ok() const { return true; }
  int fd() const { return fd_; }
  bool Next(const char** name, unsigned char* type) {
    if (pos_ >= len_) {
      ssize_t n = getdents64(fd_, buf_.get(), kBufBytes);
      if (n <= 0) return false;
      len_ = n;
      pos_ = 0;
    }
    auto* e = reinterpret_cast<struct dirent64*>(buf_.get() + pos_);
    pos_ += e->d_reclen;
    *name = e->d_name;
    *type = e->d_type;
    return true;
  }

 private:
  static constexpr size_t kBufBytes = 32768;
  int fd_;
  std::unique_ptr<char[]> buf_;
  ssize_t len_ = 0, pos_ = 0;
#else
  explicit DirStream(int fd) : d_(fdopendir(fd)) {
    if (d_ == nullptr) close(fd);
  }
  ~DirStream() {
    if (d_ != nullptr) closedir(d_);
  }
  bool ok() const { return d_ != nullptr; }
  int fd() const { return dirfd(d_); }
  bool Next(const char** name, unsigned char* type) {
    struct dirent* e = readdir(d_);
    if (e == nullptr) return false;
    *name = e->d_name;
    *type = e->d_type;
    return true;
  }

 private:
  DIR* d_;
#endif
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
};

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists one open folder: visits each entry and hands every folder to be
// descended to `descend` (the parent descriptor plus name, so the caller may
// open it relative to the parent). Takes ownership of `fd`.
template <class Descend>
void ListOne(int fd, const std::string& dir, size_t root, bool sorted, const WalkVisitor& visit,
             Descend&& descend) {
  DirStream ds(fd);
  if (!ds.ok()) return;
  int dfd = ds.fd();
  struct stat st;
  auto one = [&](const char* name, unsigned char type) {
    EntryKind kind;
    const struct stat* stp;
    if (!Classify(dfd, name, type, &st, &kind, &stp)) return;
    WalkEntry we{dir, name, dfd, kind, stp, root};
    if (visit(we) == WalkAction::kSkip) return;
    if (kind == EntryKind::kDir) descend(dfd, name);
  };
  const char* name;
  unsigned char type;
  if (!sorted) {
    while (ds.Next(&name, &type)) {
      if (!IsDots(name)) one(name, type);
    }
  } else {
    // Names go into one buffer (NUL-separated) so a folder costs two
    // allocations, not one per entry.
    struct Ent {
      size_t off;
      unsigned char type;
    };
    std::string names;
    std::vector<Ent> ents;
    while (ds.Next(&name, &type)) {
      if (IsDots(name)) continue;
      ents.push_back({names.size(), type});
      names.append(name, strlen(name) + 1);
    }
    const char* base = names.data();
    std::sort(ents.begin(), ents.end(),
              [base](const Ent& a, const Ent& b) { return strcmp(base + a.off, base + b.off) < 0; });
    for (const Ent& e : ents) one(base + e.off, e.type);
  }
}

void WalkSerial(int fd, const std::string& dir, bool sorted, const WalkVisitor& visit) {
  ListOne(fd, dir, 0, sorted, visit, [&](int dfd, const char* name) {
    int cfd = openat(dfd, name, kDirFlags);
    if (cfd >= 0) WalkSerial(cfd, ChildPath(dir, name), sorted, visit);
  });
}

// Several threads share one LIFO stack of folders, each tagged with the
// root it lies under; a thread that finds folders pushes them in one batch
// and wakes the idle ones.
class ParallelWalk {
 public:
  struct Folder {
    std::string path;
    size_t root;
  };

  ParallelWalk(const WalkVisitor& visit, int threads) : visit_(visit), threads_(threads) {}

  void Run(std::vector<Folder> roots) {
    stack_ = std::move(roots);
    std::vector<std::jthread> pool;
    for (int i = 0; i < threads_; i++) pool.emplace_back([this] { Work(); });
  }

 private:
  void Work() {
    std::vector<Folder> found;
    for (;;) {
      Folder dir;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !stack_.empty() || active_ == 0; });
        if (stack_.empty()) {
          cv_.notify_all();
          return;
        }
        dir = std::move(stack_.back());
        stack_.pop_back();
        active_++;
      }
      int fd = open(dir.path.c_str(), kDirFlags);
      if (fd >= 0) {
        ListOne(fd, dir.path, dir.root, false, visit_, [&](int, const char* name) {
          found.push_back({ChildPath(dir.path, name), dir.root});
        });
      }
      std::lock_guard lock(mu_);
      active_--;
      for (auto& f : found) stack_.push_back(std::move(f));
      found.clear();
      cv_.notify_all();
    }
  }

  const WalkVisitor& visit_;
  int threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Folder> stack_;
  int active_ = 0;
};

}  // namespace

bool Walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit) {
  int fd = open(root.c_str(), kDirFlags);
  if (fd < 0) return false;
  if (opts.threads <= 1) {
    WalkSerial(fd, root, opts.sorted, visit);
  } else {
    close(fd);
    ParallelWalk(visit, opts.threads).Run({{root, 0}});
  }
  return true;
}

SizeCount DirSize(const std::string& path, int threads) { return DirSizes({path}, threads)[0]; }

std::vector<SizeCount> DirSizes(const std::vector<std::string>& paths, int threads) {
  std::vector<SizeCount> out(paths.size());
  std::vector<ParallelWalk::Folder> folders;
  for (size_t i = 0; i < paths.size(); i++) {
    struct stat st;
    if (lstat(paths[i].c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) out[i] = {static_cast<int64_t>(st.st_size), 1};
    if (S_ISDIR(st.st_mode)) folders.push_back({paths[i], i});
  }
  if (threads <= 1) {
    for (const auto& f : folders) {
      SizeCount& total = out[f.root];
      Walk(f.path, {}, [&](const WalkEntry& e) {
        if (e.kind == EntryKind::kFile) {
          total.bytes += e.st->st_size;
          total.files++;
        }
        return WalkAction::kContinue;
      });
    }
    return out;
  }
  if (folders.empty()) return out;
  std::vector<size_t> measured;
  for (const auto& f : folders) measured.push_back(f.root);
  std::vector<std::atomic<int64_t>> bytes(paths.size()), files(paths.size());
  WalkVisitor count = [&](const WalkEntry& e) {
    if (e.kind == EntryKind::kFile) {
      bytes[e.root].fetch_add(e.st->st_size, std::memory_order_relaxed);
      files[e.root].fetch_add(1, std::memory_order_relaxed);
    }
    return WalkAction::kContinue;
  };
  ParallelWalk(count, threads).Run(std::move(folders));
  for (size_t i : measured) out[i] = {bytes[i].load(), files[i].load()};
  return out;
}

}  // namespace tarvolk::util
