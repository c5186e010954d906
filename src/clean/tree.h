// Walking folder trees by descriptors: the pieces that removal (remove.cc)
// and the cross-volume copy (copy.cc) share. Internal to this module; other
// modules use remove.h and copy.h. Every function touches the disk through
// the descriptors it is given, keeps no state and may be called from any
// thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "clean/remove.h"

namespace tarvolk::clean {

// How a folder of a walk is opened: never through a link.
inline constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `dir` + "/" + `name`, without doubling the slash of "/".
std::string child(const std::string& dir, const std::string& name);

// sysError as an unexpected value.
std::unexpected<OpError> fail(const char* op, const std::string& path, int code);
std::unexpected<OpError> fail(int code, std::string message);

// The entry names of an open folder, sorted; the descriptor stays open and
// usable by the caller. Errors: "open PATH: ..." or "readdir PATH: ...".
OpResult<std::vector<std::string>> listNames(int dir_fd, const std::string& path);

// Unlinks a non-folder entry; a missing entry is success. `removed`, when
// given, is increased by one for a deletion.
OpResult<void> unlinkEntry(int dir_fd, const std::string& name, const std::string& path,
                           int64_t* removed);

// One folder of a walk below a top folder: its identity, its name in the
// folder above, the names still to handle (the next one last) and the
// length of its path in the walk's shared path text. Only the names are
// kept per level, never a descriptor, so any depth costs a few descriptors.
struct Level {
  DirId id;
  std::string name;
  std::vector<std::string> pending;
  size_t path_len = 0;
};

// `names` in reverse order, for a Level's pending list.
std::vector<std::string> reversed(std::vector<std::string> names);

// True when both identities are known and equal.
bool sameDir(const DirId& a, const DirId& b);

// The folder above the open folder `fd`, which must be `want`: a folder
// moved elsewhere meanwhile would lead the walk out of the tree. Errors:
// ESTALE with "folder moved during the operation: PATH".
OpResult<Fd> climb(int fd, const DirId& want, const std::string& path);

// The anchor of `rel` (clean, relative, not empty) below the open folder
// `dir` (shown as `dir_path`): each folder on the way is opened with
// O_NOFOLLOW relative to the one before. Errors as for openParent.
OpResult<Anchor> anchorBelow(Fd dir, const std::string& dir_path, const std::string& rel);

// How sweepContents treats the entries of a tree.
struct Sweep {
  // False for a check pass: every entry is visited, nothing is deleted.
  bool remove = true;
  // A tree this process made (a partial copy): each folder is made
  // writable by its owner before its entries go, since the copy carried
  // the source's read-only modes.
  bool own = false;
  // Called with the status of each entry before it is deleted or entered
  // (a folder's status read from the open folder); an error stops the walk
  // and is its error.
  std::function<OpResult<void>(const struct stat& st, const std::string& path)> check;
};

// Visits everything inside the open folder `top` (which stays open and is
// neither checked nor deleted), in name order, depth first, deleting each
// entry (folders once empty) unless `how.remove` is false. Stops at the
// first failure. `removed`, when given, is increased by the number of
// entries deleted. Iterative, with a few descriptors whatever the depth.
// Errors: "remove PATH: ..." (a check pass: "lstat PATH: ..."), the
// check's own error, or ESTALE "folder moved during the operation: PATH".
OpResult<void> sweepContents(int top, const std::string& top_path, const Sweep& how,
                             int64_t* removed);

// Deletes `name` of `dir_fd` with everything below it, as removeAt does,
// for a tree this process made (see Sweep::own).
OpResult<void> discardCopy(int dir_fd, const std::string& name, const std::string& path);

}  // namespace tarvolk::clean
