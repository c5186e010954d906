// What a file is, as opposed to where it is: its device, inode, length and
// modification time. Two looks that give the same identity saw the same
// file, unchanged as far as its length and time tell; a removal bound to
// an identity acts on that file or on nothing. Pure functions; thread-safe.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolk::util {

struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileId&) const = default;
};

// The modification time of a status (the field is named differently on
// macOS and Linux).
struct timespec StatMTime(const struct stat& st);

// When the entry `name` under the folder `dirfd` was made, in nanoseconds
// since the epoch, without following a link; 0 where the file system keeps
// no such time. Unlike the inode number, it is not handed to the next file
// made after a deletion, so with it a look can tell a new file from the old.
int64_t BirthTime(int dirfd, const char* name);

// The identity of the file a status describes.
FileId FileIdOf(const struct stat& st);

// "DEV:INO:SIZE:SEC.NSEC" in decimal: a text that crosses JSON and the
// page's JavaScript intact (numbers there lose digits past 2^53).
std::string FileIdText(const FileId& id);

// The identity FileIdText wrote; nullopt for any other text.
std::optional<FileId> ParseFileId(std::string_view text);

}  // namespace tarvolk::util
