// Application icons as small PNG images: rendered once by the platform's
// image tools (`sips` on the bundle's .icns, `qlmanage` as the fallback),
// kept in an on-disk cache keyed by the bundle path and the bundle folder's
// modification time, shared by concurrent requests for the same icon, and
// pruned to a bounded number of files.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace tarvolk::inventory {

// How long one run of `sips` or `qlmanage` may take before it is killed.
inline constexpr int kIconToolTimeoutMs = 10'000;

// Cache files kept by a pruning pass (superseded versions of the bundle
// just rendered are deleted on top of that).
inline constexpr size_t kIconCacheKeep = 500;

// The PNG icon of the bundle at `bundle` (an absolute path ending in
// ".app"). Served from the cache when the cached file for the bundle's
// current modification time can be read; otherwise rendered (once for all
// concurrent callers asking for the same file), written to the cache and
// returned, also when the write fails. Errors: "not an .app path: %s"
// (before touching the disk), "app bundle not found: %s" (nothing there,
// links followed, or not a folder), a cache folder that cannot be created,
// or "quick look thumbnail failed for %s" when neither tool gave an image.
// Thread-safe.
Result<std::string> IconPNG(const std::string& bundle);

// The icons folder of the application's data folder (platform::AppDataDir;
// home/Library/Application Support/tarvolk/icons on the Mac); not created here.
std::string cacheDir();

// The 16 lower-case hexadecimal digits of the first 8 bytes of the SHA-256
// of `bundle` (the exact bytes passed), followed by "-". Pure.
std::string iconCachePrefix(const std::string& bundle);

// cacheDir() joined with the prefix, `mtime` in decimal and ".png".
std::string iconCachePath(const std::string& bundle, int64_t mtime);

// Converts the bundle's icon resource with `sips` into a 64-pixel PNG: the
// candidates CFBundleIconFile, CFBundleIconName, "AppIcon" and the bundle's
// base name, each with ".icns" added unless it ends so in any letter case,
// looked up in Contents/Resources. Scratch output goes to `scratch_dir`
// (which must exist) and is removed before returning. The error is
// "no usable .icns in %s" with the resource folder. Each run is killed
// after `timeout_ms`. Thread-safe.
Result<std::string> iconFromICNS(const std::string& bundle, const std::string& scratch_dir,
                                 int timeout_ms = kIconToolTimeoutMs);

// A 64-pixel thumbnail of the bundle from `qlmanage`, made in a scratch
// folder "ql-…" inside `scratch_dir` that is removed before returning. The
// error is "quick look thumbnail failed for %s" with the bundle path, or the
// scratch folder's creation error. Thread-safe.
Result<std::string> iconFromQuickLook(const std::string& bundle, const std::string& scratch_dir,
                                      int timeout_ms = kIconToolTimeoutMs);

// One pass over the cache folder `dir` after the icon with `prefix` and
// `mtime` was written: other files with the same prefix (superseded
// versions) are deleted, then, of the remaining files, the oldest by
// modification time are deleted until kIconCacheKeep remain. Folders are
// passed over; failures are ignored.
void pruneIconCache(const std::string& dir, const std::string& prefix, int64_t mtime);

}  // namespace tarvolk::inventory
