/*
 * Opens the roots of a walk and picks who walks them: one TreeWalk on the calling thread, or a
 * ParallelWalk that takes a list of folders. The size functions are a visitor over the same
 * walkers. Each folder carries the index of its path, entries come back tagged with it, and the
 * visitor adds to the counters at that index, which are copied out after the walk returns.
 */
#include "util/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "util/fd.h"
#include "util/fs.h"
#include "util/parallel_walk.h"
#include "util/sum.h"
#include "util/tree_walk.h"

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
  // hardware_concurrency gives 0 when the number is unknown.
  return n == 0 ? 1 : static_cast<int>(n);
}

int WorkerCount() { return std::min(Processors(), 8); }

bool Walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit) {
  Fd fd(OpenPath(root, kDirFlags));
  if (fd.get() < 0) return false;
  if (opts.threads <= 1) {
    TreeWalk(visit, opts.sorted, opts.stop, WindowFor(1), nullptr).Run(std::move(fd), root, 0);
  } else {
    std::vector<ParallelWalk::Folder> roots;
    roots.push_back({std::move(fd), root, 0});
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
    // A path that fails here keeps its {0, 0}, so the answers still line up with `paths` by index.
    if (!LStatPath(paths[i], &st)) continue;
    if (S_ISREG(st.st_mode)) out[i] = {static_cast<int64_t>(st.st_size), 1};
    if (S_ISDIR(st.st_mode)) folders.push_back({Fd(), paths[i], i});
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
  // Taken before the walk, because both branches move out of `folders`. With a 10-byte file at 0
  // and a folder at 1 this holds only 1, so the final copy leaves the file's {10, 1} alone.
  std::vector<size_t> measured;
  for (const auto& f : folders) measured.push_back(f.root);
  if (threads <= 1) {
    TreeWalk walk(count, false, stop, WindowFor(1), nullptr);
    for (auto& f : folders) {
      if (stop.stop_requested()) break;
      // Opened only when its turn comes, so a long list of paths does not hold a descriptor for
      // each.
      Fd fd(OpenPath(f.path, kDirFlags));
      if (fd.get() >= 0) walk.Run(std::move(fd), std::move(f.path), f.root);
    }
  } else {
    ParallelWalk(count, threads, std::move(stop)).Run(std::move(folders));
  }
  for (size_t i : measured) out[i] = {bytes[i].load(), files[i].load()};
  return out;
}

}  // namespace tarvolk::util
