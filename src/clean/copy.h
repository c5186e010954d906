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

// What a copy-and-remove did, for the caller: whether it made the
// destination entry (to tell a failure from a name taken meanwhile), and
// how many source entries it deleted. After a failure with nothing
// deleted, the copy is gone again (the message says so when it could not
// be); with something deleted, the destination holds the whole item as it
// was copied, the only copy of those entries, and must be kept.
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

// Carries `from` to `to_name` in `to_dir` in two steps. First the whole
// item is copied and nothing of the source is touched: folders, regular
// files, links (as links) and FIFOs (as FIFOs) with their permission bits,
// access and modification times, extended attributes, owner (as root), on
// macOS their access control lists and user flags, and every file with
// several names inside the item as one file with those names. Then, once a
// check pass finds every source entry unchanged since it was copied, the
// source is deleted entry by entry, each checked again, so that only what
// was copied is ever deleted.
//
// Fails, leaving the source whole and taking the copy away, when anything
// cannot be carried (a socket or device: "cannot carry a socket: PATH";
// "cannot carry the extended attribute NAME of PATH: REASON"; a full
// destination: "write PATH: no space left on device"...), when an entry
// could not be deleted afterwards ("remove PATH: permission denied", a
// locked entry), or when the source changed meanwhile ("changed while
// being moved: PATH"). A deletion that fails part-way keeps the complete
// copy (see CopyOutcome). Never writes over an existing entry. Iterative,
// with a bounded number of open descriptors; memory grows with the number
// of entries (one record each).
OpResult<void> copyThenRemove(const Anchor& from, int to_dir, const std::string& to_name,
                              const std::string& to_path, const DirId& guard, CopyOutcome* outcome);

}  // namespace tarvolk::clean
