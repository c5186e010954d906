#include "util/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvolk::util {

std::string WalkEntry::Path() const {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

int Processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int WorkerCount() { return std::min(Processors(), 8); }

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Child(const std::string& dir, const char* name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// Lists one open folder: visits each entry and hands every folder to be
// descended to `descend` (path, and the parent descriptor plus name so the
// caller may open it relative to the parent). Takes ownership of `fd`.
template <class Descend>
void ListOne(int fd, const std::string& dir, const WalkVisitor& visit, Descend&& descend) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  int dfd = dirfd(d);
  struct stat st;
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    EntryKind kind;
    const struct stat* stp = nullptr;
    switch (e->d_type) {
      case DT_DIR: kind = EntryKind::kDir; break;
      case DT_LNK: kind = EntryKind::kLink; break;
      case DT_REG:
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = S_ISREG(st.st_mode) ? EntryKind::kFile : S_ISDIR(st.st_mode) ? EntryKind::kDir
                                                                             : EntryKind::kOther;
        stp = kind == EntryKind::kFile ? &st : nullptr;
        break;
      case DT_UNKNOWN:
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kDir
               : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                     : EntryKind::kOther;
        stp = kind == EntryKind::kFile ? &st : nullptr;
        break;
      default: kind = EntryKind::kOther; break;
    }
    WalkEntry we{dir, name, dfd, kind, stp};
    if (visit(we) == WalkAction::kSkip) continue;
    if (kind == EntryKind::kDir) descend(dfd, name);
  }
  closedir(d);
}

void WalkSerial(int fd, const std::string& dir, const WalkVisitor& visit) {
  ListOne(fd, dir, visit, [&](int dfd, const char* name) {
    int cfd = openat(dfd, name, kDirFlags);
    if (cfd >= 0) WalkSerial(cfd, Child(dir, name), visit);
  });
}

// Several threads share one LIFO stack of folder paths; a thread that finds
// folders pushes them in one batch and wakes the idle ones.
class ParallelWalk {
 public:
  ParallelWalk(const WalkVisitor& visit, int threads) : visit_(visit), threads_(threads) {}

  void Run(std::string root) {
    stack_.push_back(std::move(root));
    std::vector<std::jthread> pool;
    for (int i = 0; i < threads_; i++) pool.emplace_back([this] { Work(); });
  }

 private:
  void Work() {
    std::vector<std::string> found;
    for (;;) {
      std::string dir;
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
      int fd = open(dir.c_str(), kDirFlags);
      if (fd >= 0) {
        ListOne(fd, dir, visit_,
                [&](int, const char* name) { found.push_back(Child(dir, name)); });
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
  std::vector<std::string> stack_;
  int active_ = 0;
};

}  // namespace

bool Walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit) {
  int fd = open(root.c_str(), kDirFlags);
  if (fd < 0) return false;
  if (opts.threads <= 1) {
    WalkSerial(fd, root, visit);
  } else {
    close(fd);
    ParallelWalk(visit, opts.threads).Run(root);
  }
  return true;
}

SizeCount DirSize(const std::string& path, int threads) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {static_cast<int64_t>(st.st_size), 1};
  if (!S_ISDIR(st.st_mode)) return {};
  if (threads <= 1) {
    SizeCount total;
    Walk(path, {}, [&](const WalkEntry& e) {
      if (e.kind == EntryKind::kFile) {
        total.bytes += e.st->st_size;
        total.files++;
      }
      return WalkAction::kContinue;
    });
    return total;
  }
  std::atomic<int64_t> bytes{0}, files{0};
  Walk(path, {threads}, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::kFile) {
      bytes.fetch_add(e.st->st_size, std::memory_order_relaxed);
      files.fetch_add(1, std::memory_order_relaxed);
    }
    return WalkAction::kContinue;
  });
  return {bytes.load(), files.load()};
}

}  // namespace tarvolk::util
