// Moves that act on what was validated: a rename that never replaces what
// is at the destination, and where the destination lies on another volume,
// a copy entry by entry followed by the removal of the source. The source
// is reached through its Anchor (see remove.h), so a folder swapped for a
// link on the way cannot redirect the move. All functions touch the disk;
// none keeps state; each may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "clean/remove.h"

namespace tarvolk::clean {

// Renames without replacing: EEXIST when something is at the destination.
// Returns 0 or the errno value (EINVAL/ENOSYS/ENOTSUP where the file system
// cannot rename without replacing).
int renameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// What a copy-and-remove did, for the caller's clean-up: whether it
// created the destination entry, and whether it deleted anything of the
// source (then the destination holds the only copy of those entries and
// must be kept).
struct CopyOutcome {
  bool created = false;
  int64_t source_removed = 0;
};

// Moves `from` to `to_name` inside the folder `to_dir` (shown as `to_path`):
// a no-replace rename, or, when that fails for any reason other than a
// taken name, copyThenRemove. A taken name fails with code EEXIST and
// touches nothing. A failed fallback gives "rename: E1; copy+remove: E2".
// `guard` is the folder the destination lies in: a copy that would descend
// into it fails instead of copying into itself.
OpResult<void> move(const Anchor& from, int to_dir, const std::string& to_name,
                    const std::string& to_path, const DirId& guard, CopyOutcome* outcome);

// Carries `from` to `to_name` in `to_dir` entry by entry and deletes each
// source entry right after its own copy, so that only what was copied is
// ever deleted: entries that appear meanwhile are carried in a further pass
// over their folder or stay in place (the folder is then kept and the move
// fails). Folders, regular files, links (as links) and FIFOs (as FIFOs) are
// carried with their permission bits and access and modification times;
// a socket or device cannot be, and fails the move. A file that changes
// while it is copied, or whose name comes to denote another file, is not
// deleted. Never writes over an existing entry. Iterative, with a bounded
// number of open descriptors. On failure the entry being copied is taken
// out of the destination again; `outcome` says what else exists there.
OpResult<void> copyThenRemove(const Anchor& from, int to_dir, const std::string& to_name,
                              const std::string& to_path, const DirId& guard, CopyOutcome* outcome);

}  // namespace tarvolk::clean
