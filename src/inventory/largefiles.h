// Two read-only analyses of a folder tree: the large-file finder (files at
// least a given size or older than a given age) and the space lens (the
// entries of one folder ranked by the space they hold). Both read metadata
// only, never fail (whatever cannot be read is left out) and return shared
// junk items.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/model.h"

namespace tarvolk::inventory {

// Progress report: the path just reached and a count that starts at 1 and
// grows by exactly one per call. Called synchronously on the caller's
// thread, in walk order; it need not be thread-safe. May be empty.
using ProgressFunc = std::function<void(const std::string& path, int64_t count)>;

// Every regular file below `root` (links never followed, the root included)
// that is at least `minBytes` long (when `minBytes` > 0) or was last modified
// at least `days` × 86,400 s ago (when `days` > 0), largest first. Items:
// category "large-files", Files 1, Detail "modified YYYY-MM-DD" (local
// time). `prog` is called for every regular file visited, before it is
// judged. An unreadable or missing root gives an empty list. A requested
// `stop` (checked before every entry) ends the walk early with what was found.
std::vector<model::Item> LargeFilesProgress(const std::string& root, int64_t minBytes, int days,
                                            const ProgressFunc& prog, std::stop_token stop = {});
std::vector<model::Item> LargeFiles(const std::string& root, int64_t minBytes, int days);

struct LensResult {
  std::vector<model::Item> items;  // at most `top`, largest first
  int64_t total = 0;               // bytes of all the root's entries, before the cut
};

// The entries of `root` ranked by size: files by length, folders by the
// total length of the regular files below them (DirSize). `top` < 1 means
// 20; a `depth` other than 1 or 2 means 1; at depth 2 each folder is followed
// by its own entries in the one ranking. Links and special files are left
// out (but counted in the progress numbering). Items: category "space-lens".
// An unreadable root gives no items and a total of 0. The folders of the
// last level are measured together, on WorkerCount() walkers, once all the
// entries of their level have been reported; `prog` still runs on the
// caller's thread only. A requested `stop` (checked before every entry and
// every measured folder) ends the analysis early with partial figures.
LensResult SpaceLensProgress(const std::string& root, int top, int depth, const ProgressFunc& prog,
                             std::stop_token stop = {});
LensResult SpaceLens(const std::string& root, int top, int depth);

// One level of the space lens: the entries of `dir` (and, at `depth` >= 2,
// of its folders below it) sorted by size, largest first. `count` is the
// running progress number of the whole analysis; an unlistable `dir` gives
// an empty list.
std::vector<model::Item> lensWalk(const std::string& dir, int depth, const ProgressFunc& prog,
                                  int64_t& count, std::stop_token stop = {});

}  // namespace tarvolk::inventory
