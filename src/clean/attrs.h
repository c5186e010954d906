// What a copy carries besides the data, as copyfile(3) does on the Mac: the
// owner (as root), extended attributes (Finder tags and info, resource
// forks, the signature of a script), permission bits, access and
// modification times, and on macOS the access control list and the user's
// file flags. Everything goes through descriptors of the entries
// themselves, never through a link's target. Functions touch the disk,
// keep no state and may be called from any thread.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "clean/remove.h"

namespace tarvolk::clean {

// Access and modification times of a status, in the form utimensat takes.
void statTimes(const struct stat& st, struct timespec ts[2]);

// The change time of a status: it moves with every change to the entry's
// data, status or names, and for a folder with every change to its entries.
struct timespec changeTime(const struct stat& st);

bool sameTime(const struct timespec& a, const struct timespec& b);

// An entry open as itself, for its metadata: a link rather than its
// target, a FIFO without waiting for a writer. On Linux the descriptor is
// an O_PATH one (`by_path`), which the attribute calls reach through
// /proc/self/fd.
struct Held {
  Fd fd;
  bool by_path = false;
};

// Opens the entry `name` of `dir` (shown as `path`) as itself. Errors:
// "open PATH: ...".
OpResult<Held> holdEntry(int dir, const std::string& name, const std::string& path);

// One side of a copy: the entry open as itself (see Held), and the folder
// and name through which a link's owner and times are set.
struct Side {
  int fd;
  bool by_path;
  int dir;
  const std::string& name;
  const std::string& path;
};

// Gives the entry `to`, made by this process, what the source entry `from`
// (of status `st`) carries besides its data, in the order that keeps each:
// as root the owner (a change of owner clears set-id bits and file
// capabilities), the extended attributes (on macOS also the access control
// list), the permission bits (set-id bits only where the owner was kept),
// the times, and on macOS the flags a user sets (hidden, no-dump, opaque).
//
// Fails: "cannot carry the extended attribute NAME of PATH: REASON" (or
// "... the access control list ..." / "... the flags ...") when the
// destination refuses one; otherwise the failing call with its path
// ("chmod PATH: ...").
OpResult<void> carryMeta(const struct stat& st, const Side& from, const Side& to);

// True when a flag of the entry forbids removing it (on macOS: locked,
// append-only, restricted, not to be unlinked); always false elsewhere.
bool lockedEntry(const struct stat& st);

}  // namespace tarvolk::clean
