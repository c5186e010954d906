// The duplicate finder: files with identical content below a folder, in
// groups, narrowed in three passes of growing cost (equal size, equal SHA-256
// of the first 64 KiB, equal SHA-256 of the whole file). Only reads; removing
// copies is the clean executor's job. A file is counted once per (device,
// inode): other names of the same inode (hard links) are never reported as
// copies of it, and a name whose file has other names is never offered as a
// copy to remove (only as the first, kept name), since removing it frees
// nothing. The Trash holds what was removed (quarantined copies among it):
// it is searched only when the search starts in it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_id.h"

namespace tarvolk::duplicates {

// One set of distinct files with identical content.
// JSON: hash, size, wasted, files.
struct Group {
  std::string Hash;                // SHA-256 of the content, 64 lowercase hex digits
  int64_t Size = 0;                // bytes of one copy
  int64_t Wasted = 0;              // (copies - 1) × Size
  std::vector<std::string> Files;  // at least two: the one to keep, then the rest in byte order
  // The identity of each file as the walk found it, in the order of Files
  // (not part of the JSON form).
  std::vector<util::FileId> Ids;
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
using Progress = std::function<void(std::string_view stage, const std::string& path, int64_t count,
                                    int64_t total)>;

// Searches below `root` (links never followed, the root included) for
// non-empty regular files of at least `minBytes` (no limit when <= 0) that
// share their content. Folders below the root that are a Trash
// (isTrashName: the home's, a volume's, and with them every quarantine
// folder) are not entered; a root inside one is searched like any other.
// Never fails: unreadable folders and files are left out, and a group left
// with one file is dropped. `prog` may be empty. A requested `stop`
// (checked before every walked entry and every hashing job) ends the
// search early: no later entry or pass is started and the result holds no
// groups.
Result FindProgress(const std::string& root, int64_t minBytes, const Progress& prog,
                    std::stop_token stop = {});
Result Find(const std::string& root, int64_t minBytes);

// True for the names of Trash folders: ".Trash" (the home's) and
// ".Trashes" (a volume's), in any letter case.
bool isTrashName(std::string_view name);

// True when a folder on the path is a Trash folder (isTrashName).
bool inTrash(std::string_view path);

// One name of a file of a group, and whether the file has other names.
struct Copy {
  std::string path;
  bool linked = false;
};

// The files of a group as listed: the one to keep first, then the copies
// that may go, in ascending byte order. The one kept is a name outside the
// Trash before one inside it (a copy in the Trash is what a removal left),
// then a name of a file with other names (removing it would free nothing),
// then the first in byte order. Names of files with other names are never
// offered as copies to remove. Pure.
std::vector<std::string> groupFiles(std::vector<Copy> copies);

// SHA-256 of the first `limit` bytes of the file (all of it when `limit` <=
// 0), as 64 lowercase hex digits; empty when the path is not a regular file
// (a final link is not followed) or cannot be opened or read. Thread-safe.
std::string hashFile(const std::string& path, int64_t limit);

}  // namespace tarvolk::duplicates
