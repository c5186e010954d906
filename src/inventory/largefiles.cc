#include "inventory/largefiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "util/file_id.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sum.h"
#include "util/walk.h"

namespace tarvolk::inventory {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

void sortBySize(std::vector<model::Item>& items) {
  // Stable, so entries of equal size keep their name order.
  std::stable_sort(items.begin(), items.end(),
                   [](const model::Item& a, const model::Item& b) { return a.Size > b.Size; });
}

// True when at least `days` × 86,400 s have passed between `mtime` and
// `now` (both to the nanosecond).
bool olderThan(const struct timespec& mtime, const struct timespec& now, int days) {
  int64_t limit = static_cast<int64_t>(days) * kSecondsPerDay;
  int64_t secs = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(mtime.tv_sec);
  if (secs != limit) return secs > limit;
  return now.tv_nsec >= mtime.tv_nsec;
}

// The order of the serial walk (depth first, each folder's names in byte
// order): paths compared byte by byte with "/" below every other byte.
bool walkOrderLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    if (a[i] == b[i]) continue;
    auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return rank(a[i]) < rank(b[i]);
  }
  return a.size() < b.size();
}

model::Item lensItem(std::string path, int64_t size, int64_t files) {
  model::Item it;
  it.Path = std::move(path);
  it.Size = size;
  it.Files = files;
  it.Category = "space-lens";
  return it;
}

}  // namespace

std::vector<model::Item> LargeFilesProgress(const std::string& root, int64_t minBytes, int days,
                                            const ProgressFunc& prog, std::stop_token stop) {
  std::vector<model::Item> items;
  int64_t count = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::mutex mu;
  // Without a progress report nothing needs the walk's order, so the tree is
  // walked on the worker pool; the ranking below restores the order the
  // serial walk gives.
  const bool parallel = !prog;
  util::WalkOptions opts{
      .threads = parallel ? util::WorkerCount() : 1, .sorted = !parallel, .stop = std::move(stop)};
  util::Walk(root, opts, [&](const util::WalkEntry& e) {
    if (e.kind != util::EntryKind::kFile) return util::WalkAction::kContinue;
    if (prog) prog(e.Path(), ++count);
    if (e.st == nullptr) return util::WalkAction::kContinue;
    const struct stat& st = *e.st;
    bool big = minBytes > 0 && st.st_size >= minBytes;
    const struct timespec mtime = util::StatMTime(st);
    bool old = days > 0 && olderThan(mtime, now, days);
    if (big || old) {
      model::Item it{.Path = e.Path(),
                     .Size = static_cast<int64_t>(st.st_size),
                     .Files = 1,
                     .Category = "large-files",
                     .Detail = "modified " + util::LocalDate(mtime.tv_sec),
                     .Confidence = ""};
      std::lock_guard lock(mu);
      items.push_back(std::move(it));
    }
    return util::WalkAction::kContinue;
  });
  if (parallel) {
    std::sort(items.begin(), items.end(), [](const model::Item& a, const model::Item& b) {
      if (a.Size != b.Size) return a.Size > b.Size;
      return walkOrderLess(a.Path, b.Path);
    });
  } else {
    sortBySize(items);
  }
  return items;
}

std::vector<model::Item> LargeFiles(const std::string& root, int64_t minBytes, int days) {
  return LargeFilesProgress(root, minBytes, days, nullptr);
}

std::vector<model::Item> lensWalk(const std::string& dir, int depth, const ProgressFunc& prog,
                                  int64_t& count, std::stop_token stop) {
  std::vector<model::Item> items;
  // At the last level the folders are measured together once all entries
  // are listed: one pool of walkers for them all, since most are small and
  // one may hold most of the tree.
  std::vector<size_t> measure;
  std::vector<std::string> measurePaths;
  // One level, in name order; a folder is known by its listed type, so one
  // that cannot be searched is still listed (with 0 bytes).
  util::Walk(dir, {.threads = 1, .sorted = true, .stop = stop}, [&](const util::WalkEntry& e) {
    std::string path = e.Path();
    count++;
    if (prog) prog(path, count);
    if (e.kind == util::EntryKind::kDir) {
      if (depth <= 1) {
        measure.push_back(items.size());
        measurePaths.push_back(path);
        items.push_back(lensItem(path, 0, 0));
      } else {
        std::vector<model::Item> children = lensWalk(path, depth - 1, prog, count, stop);
        model::Item self = lensItem(path, 0, 0);
        for (const auto& c : children) {
          self.Size = util::AddSat(self.Size, c.Size);
          self.Files = util::AddSat(self.Files, c.Files);
        }
        items.push_back(std::move(self));
        for (auto& c : children) items.push_back(std::move(c));
      }
    } else if (e.kind == util::EntryKind::kFile && e.st != nullptr) {
      items.push_back(lensItem(path, static_cast<int64_t>(e.st->st_size), 1));
    }
    return util::WalkAction::kSkip;
  });
  std::vector<util::SizeCount> sizes = util::DirSizes(measurePaths, util::WorkerCount(), stop);
  for (size_t k = 0; k < measure.size(); k++) {
    items[measure[k]].Size = sizes[k].bytes;
    items[measure[k]].Files = sizes[k].files;
  }
  sortBySize(items);
  return items;
}

LensResult SpaceLensProgress(const std::string& root, int top, int depth, const ProgressFunc& prog,
                             std::stop_token stop) {
  if (top < 1) top = 20;
  if (depth != 1 && depth != 2) depth = 1;
  int64_t count = 0;
  LensResult r;
  r.items = lensWalk(root, depth, prog, count, std::move(stop));
  // The root's own entries, each once: at depth 2 a folder's item already
  // holds its children, so only paths directly inside the root are added
  // (a name never holds "/").
  const std::string prefix = util::ChildPath(root, "");
  for (const auto& it : r.items) {
    if (it.Path.find('/', prefix.size()) == std::string::npos)
      r.total = util::AddSat(r.total, it.Size);
  }
  if (r.items.size() > static_cast<size_t>(top)) r.items.resize(static_cast<size_t>(top));
  return r;
}

LensResult SpaceLens(const std::string& root, int top, int depth) {
  return SpaceLensProgress(root, top, depth, nullptr);
}

}  // namespace tarvolk::inventory
