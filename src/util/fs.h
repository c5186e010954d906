// Home folder, existence checks and small whole-file reads and writes.
// Thread-safe; nothing is cached.
#pragma once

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

// The absolute path with every link, "." and ".." resolved (realpath);
// nullopt when some part of it does not exist or cannot be examined.
std::optional<std::string> RealPath(const std::string& path);

// True when the effective user id is 0.
bool IsRoot();

// Names of the folder's entries ("." and ".." left out), sorted by name;
// an error when the folder cannot be listed.
Result<std::vector<std::string>> ListDir(const std::string& path);

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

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
