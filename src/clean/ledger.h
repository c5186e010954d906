// The bookkeeping of one cross-volume copy: what it saw of each source
// entry, so that the source is deleted only where it is still exactly what
// was copied, and where the first name of a file with several names was
// copied, so that its other names become names of that copy rather than
// copies of their own. One ledger per item; no disk access; not for use
// from several threads at once.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

namespace tarvolk::clean {

class CopyLedger {
 public:
  // Notes the source entry of status `st` as copied. A file already noted
  // (another of its names) keeps its first record.
  void copied(const struct stat& st);

  // True when `now`, a fresh status of a source entry, is an entry that was
  // copied and has not changed since: the same file with the same change
  // time, which moves with its data, status and names, and for a folder
  // with its entries. When this process deleted other names of the file
  // (deleting), its change time moved with them; then its data size,
  // modification time, owner, mode and remaining number of names decide.
  bool unchanged(const struct stat& now) const;

  // Notes that this process deletes one name of the (unchanged) file of
  // `st`.
  void deleting(const struct stat& st);

  // Where the first name of a file with several names was copied: its path
  // below the top of the copy, and the identity of that copy.
  struct FirstCopy {
    std::string rel;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // The first copy of the file of `st`, or null when none was made yet.
  const FirstCopy* firstCopy(const struct stat& st) const;

  // Notes `copy` (the status of the new entry, at `rel` below the top of
  // the copy) as the first copy of the file of `st`.
  void firstCopied(const struct stat& st, std::string rel, const struct stat& copy);

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  // A file with several names: what decides once some of them are gone.
  struct Linked {
    FirstCopy first;
    struct timespec mtime {};
    off_t size = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t nlink = 0;
    nlink_t deleted = 0;
  };
  static Key key(const struct stat& st) { return Key{st.st_dev, st.st_ino}; }

  std::unordered_map<Key, struct timespec, KeyHash> seen_;  // change times
  std::unordered_map<Key, Linked, KeyHash> linked_;
};

}  // namespace tarvolk::clean
