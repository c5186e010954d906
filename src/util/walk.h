// The one tree walker: openat + getdents64 (readdir off Linux) +
// fstatat(AT_SYMLINK_NOFOLLOW), d_type
// to avoid a stat for folders, never following links, unreadable folders and
// entries skipped silently. Used by DirSize, the large-file finder, the space
// lens and the duplicate finder. One walker is a TreeWalk (util/tree_walk.h);
// with several threads, walkers share a stack of folders (util/parallel_walk.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::util {

enum class EntryKind { kFile, kDir, kLink, kOther };

struct WalkEntry {
  const std::string& dir;  // folder holding the entry (no trailing "/" unless "/")
  const char* name;        // entry name inside `dir`
  int dir_fd;              // open descriptor of `dir`, valid during the call only
  EntryKind kind;
  const struct stat* st;  // metadata of a kFile entry (null when it cannot be
                          // read); null for other kinds
  size_t root = 0;        // which of several roots the entry lies under (DirSizes)

  std::string Path() const;  // ChildPath(dir, name)
};

// `dir` and `name` joined by one "/" (none added after a trailing "/"):
// the path form of every entry the walker reports.
std::string ChildPath(const std::string& dir, std::string_view name);

enum class WalkAction { kContinue, kSkip };  // kSkip on a folder: do not descend

struct WalkOptions {
  int threads = 1;            // >1: several threads share a stack of folders
  bool sorted = false;        // with one thread: each folder's entries in ascending byte order
  std::stop_token stop = {};  // checked before every entry; a requested stop ends the walk early
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;

// Calls `visit` for every entry below `root` (not for `root` itself), a
// folder before its contents. A regular file whose metadata cannot be read
// is visited as a kFile with a null `st`; an entry whose kind cannot be
// told is not visited. Any depth and any path length are walked with a
// bounded stack and a few descriptors per walker. With threads > 1 the visitor is called
// concurrently from several threads and must be thread-safe; with 1 it runs on the caller's thread
// in depth-first order, each folder's entries in the order the folder lists them, or in ascending
// byte order of name with `sorted`. Returns false when `root` is not a folder that can be opened (a
// link to a folder is not followed). Once `opts.stop` is requested no further entry is visited and
// Walk returns soon (true: the root was a folder).
bool Walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit);

struct SizeCount {
  int64_t bytes = 0;
  int64_t files = 0;
};

// Sum of the lengths and the number of the regular files below `path`,
// links not followed. A regular file gives its own length and 1; a link, a
// missing or unreadable path gives {0, 0}. Reads metadata only; thread-safe.
// A requested `stop` ends the measurement early with a partial sum.
SizeCount DirSize(const std::string& path, int threads = 1, std::stop_token stop = {});

// DirSize of each path, in the order given. With threads > 1 one pool of
// walkers shares a stack of folders across all the paths, so many small
// folders cost no pool each and one big folder still gets every walker.
// Thread-safe.
std::vector<SizeCount> DirSizes(const std::vector<std::string>& paths, int threads = 1,
                                std::stop_token stop = {});

// Number of processors, at least 1.
int Processors();

// min(Processors(), 8): the size of every worker pool.
int WorkerCount();

}  // namespace tarvolk::util
