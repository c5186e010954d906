// Removal and moves that act on what was validated. Every entry is reached
// from the root that admitted its path by folder descriptors: each folder
// below the root is opened relative to the one before it without following
// links, and the final operation (unlinkat, renameat) is relative to the
// open parent, so a folder swapped for a link after the check cannot send
// the operation elsewhere. Deletion never follows a link (the link goes,
// its target stays) and a move never replaces an entry that exists at its
// destination. All functions touch the disk; none keeps state; each may be
// called from any thread. Moves into another folder are in copy.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "util/fd.h"
#include "util/sys_error.h"

namespace tarvolk::clean {

// The descriptors and errors of file operations come from util: every
// function here answers an OpError whose message is "op path: reason".
using util::Fd;
using util::OpError;
using util::OpResult;
using util::sysError;

// The open folder that holds an entry, and the entry's name in it.
struct Anchor {
  Fd parent;
  std::string name;  // one path element, never empty, "." or ".."
  std::string path;  // the entry's clean path, for messages
};

// Identity of a folder (device and inode), to recognise it wherever it is
// reached from.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

// Opens the folder holding `clean_path`, which must equal `root` or lie
// below it (both clean and absolute). The root and the folders above it are
// resolved by the system (a root moved elsewhere through a link is the
// user's own setup); every folder below the root on the way to the entry is
// opened with O_NOFOLLOW relative to the one before. Errors: code
// ENOENT when a folder on the way is missing; code ELOOP with "folder is a
// symbolic link: PATH" when one of those folders is a link; EINVAL for a
// path holding a NUL byte or not below the root.
OpResult<Anchor> openParent(const std::string& clean_path, const std::string& root);

// Opens the entry of `a` as a folder without following a link (ELOOP with
// "folder is a symbolic link: PATH" when it is one).
OpResult<Fd> openDirAt(const Anchor& a);

// Deletes `name` in the folder `dir_fd` with everything below it. Links are
// removed, never followed; a missing entry is success (nothing to delete).
// Stops at the first failure and leaves the rest. `removed`, when given, is
// increased by the number of entries deleted. Iterative: stack use and open
// descriptors stay small whatever the depth, and paths longer than PATH_MAX
// are reached (every step is relative to an open folder). A folder that is
// moved away during the walk stops it with "folder moved during the
// operation: PATH".
OpResult<void> removeAt(int dir_fd, const std::string& name, const std::string& path,
                        int64_t* removed = nullptr);

// Deletes every entry of the open folder `dir_fd` (shown as `path`) in name
// order, except the names in `keep` and the quarantine folders that a run is
// still filling (quarantineInUse). A listing failure is the error; the
// first deletion failure is the error and the entries after it stay.
OpResult<void> emptyDir(int dir_fd, const std::string& path, const std::vector<std::string>& keep);

// True when `name` in the open folder `dir_fd` is a folder that a quarantine
// run holds (see holdQuarantine). Never blocks.
bool quarantineInUse(int dir_fd, const std::string& name);

// Marks the open quarantine folder `fd` as in use by this run: a shared
// lock on it (flock), taken once per run and held until the descriptor is
// closed. Emptying the Trash and the end of another run take the lock
// exclusively without waiting and leave the folder alone when they cannot;
// threads and processes alike. False when the folder was removed before the
// lock was had (the caller creates it anew).
bool holdQuarantine(int fd);

// Takes the lock of the open quarantine folder `fd` exclusively without
// waiting: true when no run holds it (the caller may then remove it).
bool lockQuarantineAlone(int fd);

// The identity of an open folder.
DirId dirId(int fd);

}  // namespace tarvolk::clean
