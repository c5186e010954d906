// Home folder, existence checks and small whole-file reads and writes.
// Thread-safe; nothing is cached.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace tarvolk::util {

// The HOME environment value in clean lexical form ("/Users/bob/" gives
// "/Users/bob"); "/Users/unknown" when it is unset or empty.
std::string Home();

// True when the path itself (not a link's target) can be examined (lstat).
bool Exists(const std::string& path);

// True when the path, links followed, is a regular file (stat).
bool IsFile(const std::string& path);

// The absolute path with every link, "." and ".." resolved (realpath);
// nullopt when some part of it does not exist or cannot be examined.
std::optional<std::string> RealPath(const std::string& path);

// True when the effective user id is 0.
bool IsRoot();

// Names of the folder's entries ("." and ".." left out), sorted by name;
// an error when the folder cannot be listed.
Result<std::vector<std::string>> ListDir(const std::string& path);

// The largest document read whole (property lists, preferences, the files
// the system keeps for itself).
inline constexpr int64_t kDocumentMaxBytes = 8 << 20;

struct ReadLimits {
  int64_t max_bytes = kDocumentMaxBytes;  // a longer file is unreadable
  bool follow_link = true;                // false: a final link is unreadable
};

// The whole contents of a regular file; nullopt when the path is no regular
// file (a pipe, a device, a folder, a socket), is longer than
// `limits.max_bytes`, is a link while `limits.follow_link` is false, or
// cannot be opened or read. Never blocks on a pipe or device: they are
// refused before being read, and opened without waiting.
std::optional<std::string> ReadFile(const std::string& path, const ReadLimits& limits = {});

// open(2) for a path of any length: a path of PATH_MAX bytes or more is
// opened a piece at a time, each piece relative to the folder opened before
// (links inside a piece followed as open does, none where pieces meet).
// O_CLOEXEC is added. -1 with errno on failure.
int OpenPath(const std::string& path, int flags);

// lstat(2) for a path of any length; false with errno on failure.
bool LStatPath(const std::string& path, struct stat* st);

// Replaces the file's contents atomically: writes a temporary file in the
// same folder, fsyncs it and renames it over the old one, so readers see
// the old or the new contents and never a half-written file. `mode` is used
// for a newly created file; an existing file keeps its permissions.
Result<void> WriteFileAtomic(const std::string& path, const std::string& data, int mode);

// Creates the folder and its missing parents with the given permissions.
Result<void> MakeDirs(const std::string& path, int mode);

// Modification time (Unix seconds) of the path itself; nullopt when it
// cannot be examined.
std::optional<int64_t> ModTime(const std::string& path);

}  // namespace tarvolk::util
