/*
 * Serves a bundle's icon from a disk cache and renders it on a miss. IconPNG checks the path,
 * derives the cache file's name from path and folder time, and on a miss enters
 * generateIconSingleFlight, where one caller renders and the others wait. The renderer tries sips,
 * then Quick Look, writes the cache file and prunes the folder. The table of running renderings is
 * the state that threads share, guarded by iconMu. Failures are not cached, so a later request
 * tries again.
 */
#include "inventory/icon.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bundle.h"
#include "platform/places.h"
#include "util/exec.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sys_error.h"

namespace tarvolk::inventory {

// The cache holds only files written here: a link planted in it is not
// followed, so the dashboard never serves another file's bytes as an icon.
constexpr util::ReadLimits kCacheRead{.follow_link = false};

namespace {

// One rendering in progress; every caller asking for the same cache file
// while it runs waits on `done` and takes `result`.
struct iconCall {
  // The leader writes `result` before counting down and waiters read it after wait() returns; the
  // latch orders the two, so `result` needs no lock.
  std::latch done{1};
  Result<std::string> result;
};

// Guards iconInflag and is held just for lookups and removal, not while a tool runs, so requests
// for different icons do not block each other.
std::mutex iconMu;
// Keyed by cache path. The shared pointer keeps a call alive for its waiters after the leader has
// erased the entry.
std::map<std::string, std::shared_ptr<iconCall>> iconInflag;

std::mutex icnsTmpMu;

// A new empty file "TAG-XXXXXX.png" in `dir`; when it cannot be made, a
// name from the current time that nothing created.
std::string icnsTmp(const std::string& dir, const std::string& tag) {
  std::lock_guard lock(icnsTmpMu);
  std::string tmpl = util::JoinPath(dir, tag + "-XXXXXX.png");
  // The 4 is the length of ".png", which mkstemps leaves in place while it overwrites the X
  // characters before it inside `tmpl`.
  int fd = mkstemps(tmpl.data(), 4);
  if (fd >= 0) {
    close(fd);
    return tmpl;
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return util::JoinPath(dir, tag + "-" + std::to_string(ns) + ".png");
}

// Removes a scratch file or folder we made; failures are ignored.
void removeScratch(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// True when something that is not a folder is at `path` (links followed).
bool isNonFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The sips error is dropped on purpose of the fallback: a caller sees the Quick Look error when
// both ways fail.
Result<std::string> renderIcon(const std::string& bundle, const std::string& dir) {
  if (auto png = iconFromICNS(bundle, dir)) return png;
  return iconFromQuickLook(bundle, dir);
}

// The folder must exist before rendering, since both tools put their scratch output in it as well.
Result<std::string> generateIcon(const std::string& bundle, const std::string& cache_path,
                                 int64_t mtime) {
  std::string dir = cacheDir();
  if (auto made = util::MakeDirs(dir, 0700); !made) return std::unexpected(made.error());
  auto png = renderIcon(bundle, dir);
  if (!png) return png;
  // Pruning follows only a successful write, so the superseded versions stay until the new file is
  // in place. A failed write still returns the picture.
  if (util::WriteFileAtomic(cache_path, *png, 0600)) {
    pruneIconCache(dir, iconCachePrefix(bundle), mtime);
  }
  return png;
}

Result<std::string> generateIconSingleFlight(const std::string& bundle,
                                             const std::string& cache_path, int64_t mtime) {
  std::shared_ptr<iconCall> call;
  bool leader = false;
  {
    std::lock_guard lock(iconMu);
    // try_emplace adds a null pointer for a new key; it is filled under the same lock, so no other
    // caller can see it empty.
    auto [it, inserted] = iconInflag.try_emplace(cache_path);
    if (inserted) {
      it->second = std::make_shared<iconCall>();
      leader = true;
    }
    call = it->second;
  }
  if (!leader) {
    call->done.wait();
    return call->result;
  }
  // A rendering that ended between our cache miss and the lookup above has
  // written the file already (it writes before leaving the table): take it
  // rather than run the tools a second time.
  if (auto cached = util::ReadFile(cache_path, kCacheRead)) {
    call->result = std::move(*cached);
  } else {
    call->result = generateIcon(bundle, cache_path, mtime);
  }
  {
    std::lock_guard lock(iconMu);
    // Erased before the latch opens and after the file is written: a caller arriving later becomes
    // a new leader and finds the cached file, while those already holding the call still get its
    // result, errors included.
    iconInflag.erase(cache_path);
  }
  call->done.count_down();
  return call->result;
}

}  // namespace

std::string cacheDir() { return util::JoinPath(platform::AppDataDir(), "icons"); }

// The prefix depends on the path alone, so all versions of one bundle's icon share it and
// pruneIconCache can find the old ones.
std::string iconCachePrefix(const std::string& bundle) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bundle.data(), bundle.size(), md, &len, EVP_sha256(), nullptr);
  return util::Hex(md, 8) + "-";
}

std::string iconCachePath(const std::string& bundle, int64_t mtime) {
  return util::JoinPath(cacheDir(), iconCachePrefix(bundle) + std::to_string(mtime) + ".png");
}

Result<std::string> IconPNG(const std::string& bundle) {
  if (!util::StartsWith(bundle, "/") || !util::EndsWith(bundle, ".app")) {
    return Fail("not an .app path: " + bundle);
  }
  struct stat st;
  if (stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail("app bundle not found: " + bundle);
  }
  // The time of the bundle folder itself, which changes when entries directly inside it are added,
  // removed or renamed. A new time gives a new cache name and so a new rendering.
  int64_t mtime = static_cast<int64_t>(st.st_mtime);
  std::string cache_path = iconCachePath(bundle, mtime);
  if (auto cached = util::ReadFile(cache_path, kCacheRead)) return std::move(*cached);
  return generateIconSingleFlight(bundle, cache_path, mtime);
}

// Tries the candidates in order and moves on when a file is missing, the tool fails or the output
// is too small, so one bad name does not end the search.
Result<std::string> iconFromICNS(const std::string& bundle, const std::string& scratch_dir,
                                 int timeout_ms) {
  std::string resources = util::JoinPath(bundle, "Contents", "Resources");
  std::string base = platform::AppName(bundle);
  const std::string candidates[] = {platform::BundleValue(bundle, "CFBundleIconFile"),
                                    platform::BundleValue(bundle, "CFBundleIconName"), "AppIcon",
                                    base};
  util::ExecOptions opts;
  opts.timeout_ms = timeout_ms;
  for (std::string name : candidates) {
    if (name.empty()) continue;
    if (!util::EndsWith(util::AsciiLower(name), ".icns")) name += ".icns";
    std::string icns = util::JoinPath(resources, name);
    if (!isNonFolder(icns)) continue;
    std::string out = icnsTmp(scratch_dir, "icns");
    // -Z 64 bounds the longer side and keeps the proportions, so an icon that is not square comes
    // out smaller on the other side.
    auto run = util::Exec("sips", {"-s", "format", "png", "-Z", "64", icns, "--out", out}, opts);
    auto png = run.ok() ? util::ReadFile(out) : std::nullopt;
    // Removed before the result is judged, so no outcome leaves the scratch file behind.
    removeScratch(out);
    // The scratch file is created empty, so a readable file alone does not prove that an image was
    // written; 8 bytes or fewer count as none.
    if (png && png->size() > 8) return std::move(*png);
  }
  return Fail("no usable .icns in " + resources);
}

Result<std::string> iconFromQuickLook(const std::string& bundle, const std::string& scratch_dir,
                                      int timeout_ms) {
  std::string tmpl = util::JoinPath(scratch_dir, "ql-XXXXXX");
  // mkdtemp writes the final name into `tmpl`, which `dir` then refers to.
  if (mkdtemp(tmpl.data()) == nullptr) {
    return util::sysFail("mkdir", tmpl, errno);
  }
  const std::string& dir = tmpl;
  util::ExecOptions opts;
  opts.timeout_ms = timeout_ms;
  // The exit status is not looked at; whether a PNG turns up in the folder decides success.
  util::Exec("qlmanage", {"-t", "-s", "64", "-o", dir, bundle}, opts);
  // The expected name keeps the bundle's extension: "Foo.app" gives "Foo.app.png". Failing that,
  // the first .png listed is taken, as the folder is new and used for this run alone.
  auto png = util::ReadFile(util::JoinPath(dir, util::BaseName(bundle) + ".png"));
  if (!png) {
    if (auto names = util::ListDir(dir)) {
      for (const auto& n : *names) {
        if (!util::EndsWith(n, ".png")) continue;
        png = util::ReadFile(util::JoinPath(dir, n));
        break;
      }
    }
  }
  removeScratch(dir);
  if (!png || png->size() < 8) return Fail("quick look thumbnail failed for " + bundle);
  return std::move(*png);
}

void pruneIconCache(const std::string& dir, const std::string& prefix, int64_t mtime) {
  auto names = util::ListDir(dir);
  if (!names) return;
  const std::string current = prefix + std::to_string(mtime) + ".png";
  struct agedEntry {
    std::string path;
    // The cache file's own modification time, unlike the parameter `mtime`, which is the bundle's.
    int64_t mtime;
  };
  std::vector<agedEntry> kept;
  for (const auto& n : *names) {
    std::string path = util::JoinPath(dir, n);
    struct stat st;
    // lstat judges a link by itself, so a link to a folder is handled as a file and unlinking it
    // leaves its target alone.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    if (util::StartsWith(n, prefix) && n != current) {
      unlink(path.c_str());
      continue;
    }
    kept.push_back({std::move(path), static_cast<int64_t>(st.st_mtime)});
  }
  if (kept.size() <= kIconCacheKeep) return;
  std::sort(kept.begin(), kept.end(),
            [](const agedEntry& a, const agedEntry& b) { return a.mtime < b.mtime; });
  // With 503 files and a limit of 500, i runs over 0, 1 and 2, which are the three oldest after
  // the sort.
  for (size_t i = 0; i + kIconCacheKeep < kept.size(); i++) unlink(kept[i].path.c_str());
}

}  // namespace tarvolk::inventory
