#include "duplicates/duplicates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "util/fd.h"
#include "util/file_id.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/sum.h"
#include "util/walk.h"

namespace tarvolk::duplicates {

void to_json(nlohmann::ordered_json& j, const Group& g) {
  j = nlohmann::ordered_json::object();
  j["hash"] = g.Hash;
  j["size"] = g.Size;
  j["wasted"] = g.Wasted;
  j["files"] = g.Files;
}

void to_json(nlohmann::ordered_json& j, const Result& r) {
  j = nlohmann::ordered_json::object();
  j["groups"] = nlohmann::ordered_json::array();
  for (const auto& g : r.Groups) j["groups"].push_back(g);
  j["total_wasted"] = r.TotalWasted;
  j["scanned_files"] = r.ScannedFiles;
}

namespace {

constexpr int64_t kFingerprintBytes = 65536;
constexpr size_t kBlockBytes = 524288;

using Digest = std::array<unsigned char, 32>;

const EVP_MD* sha256() {
#if OPENSSL_VERSION_MAJOR >= 3
  // Fetched once: an implicit fetch on every digest takes a global lock.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md != nullptr) return md;
#endif
  return EVP_sha256();
}

// Per-thread hashing state: one digest context and one 512 KiB block buffer,
// reused by every file the thread hashes.
struct Hasher {
  Hasher() : ctx(EVP_MD_CTX_new()), buf(new unsigned char[kBlockBytes]) {}
  ~Hasher() { EVP_MD_CTX_free(ctx); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  EVP_MD_CTX* ctx;
  std::unique_ptr<unsigned char[]> buf;
};

Hasher& threadHasher() {
  thread_local Hasher h;
  return h;
}

// Fills `out` with the SHA-256 of the first `limit` bytes of `path` (the
// whole file when `limit` <= 0).
// False when the file cannot be opened or read, or is not a regular file.
//
// `walked` >= 0 is the length the walk saw, and bounds every read, so no
// check that the path is still a regular file is needed (a syscall fewer
// per file): a fingerprint reads at most that many bytes, and a whole-file
// digest fails unless the file still holds exactly that many. A file whose
// length changed since the walk is thereby dropped instead of being read to
// an end that moves (or, were it swapped for a device, never comes). Each
// whole-file read asks for one byte more than should be left, so the read
// that comes back short at the expected length is known to be the last one,
// and a small file costs one read instead of two.
bool digestFile(const char* path, int64_t limit, int64_t walked, Digest& out) {
  // O_NONBLOCK: a file swapped for a pipe since the walk must not hang the
  // open; O_NOFOLLOW: nor may a swapped-in link lead elsewhere.
  // OpenPath: a path longer than PATH_MAX is opened a piece at a time.
  util::Fd fd(util::OpenPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  int64_t want = -1;  // bytes to read; -1: up to the end of the file
  if (walked < 0) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (limit > 0) want = std::min<int64_t>(limit, st.st_size);
  } else if (limit > 0) {
    want = std::min(limit, walked);
  }
  Hasher& h = threadHasher();
  if (EVP_DigestInit_ex(h.ctx, sha256(), nullptr) != 1) return false;
  int64_t total = 0;
  bool ok = true;
  for (;;) {
    int64_t left = want >= 0 ? want - total : walked >= 0 ? walked - total + 1 : kBlockBytes;
    if (left <= 0) break;
    size_t ask = static_cast<size_t>(std::min<int64_t>(left, kBlockBytes));
    ssize_t n = read(fd.get(), h.buf.get(), ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    EVP_DigestUpdate(h.ctx, h.buf.get(), static_cast<size_t>(n));
    total += n;
    if (want < 0 && walked >= 0) {
      if (total > walked) {
        ok = false;  // grew since the walk
        break;
      }
      if (static_cast<size_t>(n) < ask && total == walked) break;  // the end, where expected
    }
  }
  fd = util::Fd();
  if (want < 0 && walked >= 0 && total != walked) ok = false;  // shrank since the walk
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(h.ctx, out.data(), &len) != 1 || len != out.size()) ok = false;
  return ok;
}

std::string hex(const Digest& d) { return util::Hex(d.data(), d.size()); }

// A file kept by the walk; its path lives in one shard's arena, NUL-ended.
struct File {
  size_t off;
  int64_t size;
  dev_t dev;
  ino_t ino;
  int64_t mtime_sec;
  int32_t mtime_nsec;
  uint8_t shard;
  bool linked;  // more than one name: may share its inode with another File
};

// Files kept by concurrent walkers: each walker thread appends to the shard
// its thread id picks, under that shard's lock. The paths stay in the
// shards' arenas afterwards (no copy into one).
class Shards {
 public:
  void Add(const util::WalkEntry& e, const struct stat& st) {
    size_t k = std::hash<std::thread::id>()(std::this_thread::get_id()) % kCount;
    Shard& sh = shards_[k];
    std::lock_guard lock(sh.mu);
    const struct timespec m = util::StatMTime(st);
    sh.files.push_back({sh.arena.size(), static_cast<int64_t>(st.st_size), st.st_dev, st.st_ino,
                        static_cast<int64_t>(m.tv_sec), static_cast<int32_t>(m.tv_nsec),
                        static_cast<uint8_t>(k), st.st_nlink > 1});
    sh.arena += e.dir;
    if (e.dir.empty() || e.dir.back() != '/') sh.arena += '/';
    sh.arena.append(e.name, strlen(e.name) + 1);
  }

  // Every shard's files in one list (their paths stay where they are).
  std::vector<File> Files() {
    size_t count = 0;
    for (const auto& sh : shards_) count += sh.files.size();
    std::vector<File> files;
    files.reserve(count);
    for (auto& sh : shards_) {
      files.insert(files.end(), sh.files.begin(), sh.files.end());
      std::vector<File>().swap(sh.files);
    }
    return files;
  }

  const char* Path(const File& f) const { return shards_[f.shard].arena.data() + f.off; }

 private:
  static constexpr size_t kCount = 16;
  struct Shard {
    std::mutex mu;
    std::string arena;
    std::vector<File> files;
  };
  std::array<Shard, kCount> shards_;
};

// Runs `work(i)` for every i in [0, n) on min(WorkerCount(), n) workers that
// take indexes from one counter, and returns when all are done. Results go
// to slots owned by their index, so nothing else is shared.
template <class F>
void runPool(size_t n, const std::stop_token& stop, F&& work) {
  if (n == 0 || stop.stop_requested()) return;
  std::atomic<size_t> next{0};
  size_t workers = std::min(static_cast<size_t>(util::WorkerCount()), n);
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; w++) {
    pool.emplace_back([&] {
      for (size_t i;
           !stop.stop_requested() && (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
        work(i);
      }
    });
  }
}

// Splits `ids` (sorted so that equal keys are adjacent) into runs of equal
// key and calls `take(first, last)` for each run of two or more.
template <class Eq, class Take>
void forRuns(const std::vector<size_t>& ids, Eq&& same, Take&& take) {
  for (size_t i = 0; i < ids.size();) {
    size_t j = i + 1;
    while (j < ids.size() && same(ids[i], ids[j])) j++;
    if (j - i >= 2) take(i, j);
    i = j;
  }
}

}  // namespace

bool isTrashName(std::string_view name) {
  const std::string lower = util::AsciiLower(name);
  return lower == ".trash" || lower == ".trashes";
}

bool inTrash(std::string_view path) {
  for (const auto& part : util::Split(path, '/')) {
    if (isTrashName(part)) return true;
  }
  return false;
}

std::vector<std::string> groupFiles(std::vector<Copy> copies) {
  std::vector<std::string> out;
  if (copies.empty()) return out;
  auto rank = [](const Copy& c) { return std::tuple(inTrash(c.path), !c.linked); };
  auto keep = std::min_element(copies.begin(), copies.end(), [&](const Copy& a, const Copy& b) {
    return std::tuple(rank(a), a.path) < std::tuple(rank(b), b.path);
  });
  out.push_back(std::move(keep->path));
  copies.erase(keep);
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return a.path < b.path; });
  for (auto& c : copies) {
    if (!c.linked) out.push_back(std::move(c.path));
  }
  return out;
}

std::string hashFile(const std::string& path, int64_t limit) {
  Digest d;
  if (!digestFile(path.c_str(), limit, -1, d)) return "";
  return hex(d);
}

Result FindProgress(const std::string& root, int64_t minBytes, const Progress& prog,
                    std::stop_token stop) {
  Result result;

  // Pass 1: walk, keeping every non-empty file at or above the limit. The
  // walk is a third of the work and needs no order (every later step sorts),
  // so it runs on the worker pool too; each walker appends to one of a few
  // shards chosen by its thread, so walkers seldom wait for each other.
  Shards shards;
  std::atomic<int64_t> scanned{0};
  std::mutex progMu;  // walk reports go out one at a time, counts in order
  util::Walk(root, {.threads = util::WorkerCount(), .stop = stop}, [&](const util::WalkEntry& e) {
    if (e.kind == util::EntryKind::kDir && isTrashName(e.name)) return util::WalkAction::kSkip;
    if (e.kind != util::EntryKind::kFile) return util::WalkAction::kContinue;
    if (prog) {
      std::string p = e.Path();
      std::lock_guard lock(progMu);
      prog("walk", p, scanned.fetch_add(1, std::memory_order_relaxed) + 1, 0);
    } else {
      scanned.fetch_add(1, std::memory_order_relaxed);
    }
    if (e.st == nullptr) return util::WalkAction::kContinue;  // counted, but unreadable
    const struct stat& st = *e.st;
    if (st.st_size == 0 || (minBytes > 0 && st.st_size < minBytes)) {
      return util::WalkAction::kContinue;
    }
    shards.Add(e, st);
    return util::WalkAction::kContinue;
  });
  result.ScannedFiles = scanned.load();
  if (stop.stop_requested()) return result;
  std::vector<File> files = shards.Files();
  auto path = [&](size_t f) { return shards.Path(files[f]); };

  // One name per inode: of several hard links only the first path in byte
  // order stays, so a file is never its own duplicate.
  std::vector<bool> extra(files.size(), false);
  {
    std::vector<size_t> linked;
    for (size_t f = 0; f < files.size(); f++) {
      if (files[f].linked) linked.push_back(f);
    }
    std::sort(linked.begin(), linked.end(), [&](size_t a, size_t b) {
      if (files[a].dev != files[b].dev) return files[a].dev < files[b].dev;
      if (files[a].ino != files[b].ino) return files[a].ino < files[b].ino;
      return strcmp(path(a), path(b)) < 0;
    });
    forRuns(
        linked,
        [&](size_t a, size_t b) {
          return files[a].dev == files[b].dev && files[a].ino == files[b].ino;
        },
        [&](size_t first, size_t last) {
          for (size_t k = first + 1; k < last; k++) extra[linked[k]] = true;
        });
  }

  // Pass 2: fingerprint every file that shares its size with another.
  std::vector<size_t> bySize;
  bySize.reserve(files.size());
  for (size_t f = 0; f < files.size(); f++) {
    if (!extra[f]) bySize.push_back(f);
  }
  std::sort(bySize.begin(), bySize.end(),
            [&](size_t a, size_t b) { return files[a].size < files[b].size; });
  std::vector<size_t> jobs;
  forRuns(
      bySize, [&](size_t a, size_t b) { return files[a].size == files[b].size; },
      [&](size_t first, size_t last) {
        jobs.insert(jobs.end(), bySize.begin() + static_cast<ptrdiff_t>(first),
                    bySize.begin() + static_cast<ptrdiff_t>(last));
      });
  std::vector<size_t>().swap(bySize);

  std::vector<Digest> fps(jobs.size());
  std::vector<char> fpOK(jobs.size(), 0);
  std::atomic<int64_t> fpDone{0};
  runPool(jobs.size(), stop, [&](size_t i) {
    size_t f = jobs[i];
    if (!digestFile(path(f), kFingerprintBytes, files[f].size, fps[i])) return;
    fpOK[i] = 1;
    if (prog)
      prog("fingerprint", path(f), fpDone.fetch_add(1) + 1, static_cast<int64_t>(jobs.size()));
  });

  // Group by (size, fingerprint); files of equal size whose first 64 KiB
  // differ fall apart here and are never read in full.
  std::vector<size_t> fpIdx;
  for (size_t i = 0; i < jobs.size(); i++) {
    if (fpOK[i]) fpIdx.push_back(i);
  }
  std::sort(fpIdx.begin(), fpIdx.end(), [&](size_t a, size_t b) {
    int64_t sa = files[jobs[a]].size, sb = files[jobs[b]].size;
    if (sa != sb) return sa < sb;
    return fps[a] < fps[b];
  });
  std::vector<size_t> fullJobs;
  forRuns(
      fpIdx,
      [&](size_t a, size_t b) {
        return files[jobs[a]].size == files[jobs[b]].size && fps[a] == fps[b];
      },
      [&](size_t first, size_t last) {
        for (size_t k = first; k < last; k++) fullJobs.push_back(jobs[fpIdx[k]]);
      });
  std::vector<Digest>().swap(fps);
  if (stop.stop_requested()) return result;
  // Largest first, so the workers do not end waiting on one big file.
  std::stable_sort(fullJobs.begin(), fullJobs.end(),
                   [&](size_t a, size_t b) { return files[a].size > files[b].size; });

  // Pass 3: the whole content of every file whose size and fingerprint
  // match another's.
  std::vector<Digest> sums(fullJobs.size());
  std::vector<char> sumOK(fullJobs.size(), 0);
  std::atomic<int64_t> hashDone{0};
  runPool(fullJobs.size(), stop, [&](size_t i) {
    size_t f = fullJobs[i];
    if (!digestFile(path(f), 0, files[f].size, sums[i])) return;
    sumOK[i] = 1;
    if (prog)
      prog("hash", path(f), hashDone.fetch_add(1) + 1, static_cast<int64_t>(fullJobs.size()));
  });

  if (stop.stop_requested()) return result;

  // Assembly: groups keyed by the full digest alone.
  std::vector<size_t> sumIdx;
  for (size_t i = 0; i < fullJobs.size(); i++) {
    if (sumOK[i]) sumIdx.push_back(i);
  }
  std::sort(sumIdx.begin(), sumIdx.end(), [&](size_t a, size_t b) { return sums[a] < sums[b]; });
  forRuns(
      sumIdx, [&](size_t a, size_t b) { return sums[a] == sums[b]; },
      [&](size_t first, size_t last) {
        Group g;
        g.Hash = hex(sums[sumIdx[first]]);
        // A digested file still has the length the walk saw.
        g.Size = files[fullJobs[sumIdx[first]]].size;
        std::vector<Copy> copies;
        std::map<std::string, util::FileId, std::less<>> ids;  // each name's identity
        for (size_t k = first; k < last; k++) {
          const File& f = files[fullJobs[sumIdx[k]]];
          std::string p = shards.Path(f);
          ids.emplace(p, util::FileId{static_cast<uint64_t>(f.dev), static_cast<uint64_t>(f.ino),
                                      f.size, f.mtime_sec, f.mtime_nsec});
          copies.push_back({std::move(p), f.linked});
        }
        g.Files = groupFiles(std::move(copies));
        for (const auto& p : g.Files) g.Ids.push_back(ids.at(p));
        if (g.Files.size() < 2) return;
        g.Wasted = util::MulSat(static_cast<int64_t>(g.Files.size() - 1), g.Size);
        result.TotalWasted = util::AddSat(result.TotalWasted, g.Wasted);
        result.Groups.push_back(std::move(g));
      });
  std::sort(result.Groups.begin(), result.Groups.end(), [](const Group& a, const Group& b) {
    if (a.Wasted != b.Wasted) return a.Wasted > b.Wasted;
    return a.Files.front() < b.Files.front();
  });
  return result;
}

Result Find(const std::string& root, int64_t minBytes) {
  return FindProgress(root, minBytes, nullptr);
}

}  // namespace tarvolk::duplicates
