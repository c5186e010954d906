// Walking folder trees by descriptors: the pieces that removal (remove.cc)
// and the cross-volume copy (copy.cc) share. Internal to this module; other
// modules use remove.h and copy.h. Every function touches the disk through
// the descriptors it is given, keeps no state and may be called from any
// thread.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "clean/remove.h"

namespace tarvolk::clean {

// How a folder of a walk is opened: never through a link.
inline constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `dir` + "/" + `name`, without doubling the slash of "/".
std::string child(const std::string& dir, const std::string& name);

// The text of an errno value, in lower case.
std::string reason(int code);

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

}  // namespace tarvolk::clean
