// The duplicate finder: files with identical content below a folder, in
// groups, narrowed in three passes of growing cost (equal size, equal SHA-256
// of the first 64 KiB, equal SHA-256 of the whole file). Only reads; removing
// copies is the clean executor's job. A file is counted once per (device,
// inode): other names of the same inode (hard links) are never reported as
// copies of it, and a name whose file has other names is never offered as a
// copy to remove (only as the first, kept name), since removing it frees
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::duplicates {

// One set of distinct files with identical content.
// JSON: hash, size, wasted, files.
struct Group {
  std::string Hash;                // SHA-256 of the content, 64 lowercase hex digits
  int64_t Size = 0;                // bytes of one copy
  int64_t Wasted = 0;              // (copies - 1) × Size
  std::vector<std::string> Files;  // at least two, ascending byte order; the first is kept
};
void to_json(nlohmann::ordered_json& j, const Group& g);

// The outcome of one search. JSON: groups (an empty array when none),
// total_wasted, scanned_files.
struct Result {
  std::vector<Group> Groups;  // most reclaimable space first
  int64_t TotalWasted = 0;    // sum of Wasted
  int64_t ScannedFiles = 0;   // regular files the walk visited, whatever their size
};
void to_json(nlohmann::ordered_json& j, const Result& r);

// Progress report: stage ("walk", "fingerprint" or "hash"), the path, the
// stage's count and the number of files the stage reads (0 for the walk,
// whose end is not known). Called from the pool's threads: during the walk
// one call at a time with counts in order (paths in no set order), while
// hashing from several workers at once, so it must be thread-safe; hashing
// counts may arrive out of order and cover only files read successfully.
using Progress = std::function<void(std::string_view stage, const std::string& path,
                                    int64_t count, int64_t total)>;

// Searches below `root` (links never followed, the root included) for
// non-empty regular files of at least `minBytes` (no limit when <= 0) that
// share their content. Never fails: unreadable folders and files are left
// out, and a group left with one file is dropped. `prog` may be empty. A
// requested `stop` (checked before every walked entry and every hashing job)
// ends the search early: no later entry or pass is started and the result
// holds no groups.
Result FindProgress(const std::string& root, int64_t minBytes, const Progress& prog,
                    std::stop_token stop = {});
Result Find(const std::string& root, int64_t minBytes);

// SHA-256 of the first `limit` bytes of the file (all of it when `limit` <=
// 0), as 64 lowercase hex digits; empty when the path is not a regular file
// (a final link is not followed) or cannot be opened or read. Thread-safe.
std::string hashFile(const std::string& path, int64_t limit);

}  // namespace tarvolk::duplicates
