/*
 * Keeps two maps keyed by device and inode, one with change times and one with details of files
 * with several names, and moves a file from the first test to the second once deleting has counted
 * a name.
 */
#include "clean/ledger.h"

#include <functional>

#include "clean/attrs.h"

namespace tarvolk::clean {

size_t CopyLedger::KeyHash::operator()(const Key& k) const {
  return std::hash<uint64_t>{}(static_cast<uint64_t>(k.ino)) ^
         (static_cast<uint64_t>(k.dev) * 0x9e3779b97f4a7c15ULL);
}

void CopyLedger::copied(const struct stat& st) { seen_.try_emplace(key(st), changeTime(st)); }

bool CopyLedger::unchanged(const struct stat& now) const {
  auto it = seen_.find(key(now));
  if (it == seen_.end()) return false;
  auto l = S_ISDIR(now.st_mode) ? linked_.end() : linked_.find(key(now));
  // Folders and files with no counted deletion are held to the change time alone, the stricter
  // test.
  if (l == linked_.end() || l->second.deleted == 0) {
    return sameTime(changeTime(now), it->second);
  }
  const Linked& f = l->second;
  struct timespec ts[2];
  statTimes(now, ts);
  // With 3 names recorded and one deleted, 2 + 1 matches; a name added meanwhile gives 3 + 1 and
  // fails.
  return sameTime(ts[1], f.mtime) && now.st_size == f.size && now.st_uid == f.uid &&
         now.st_gid == f.gid && now.st_mode == f.mode && now.st_nlink + f.deleted == f.nlink;
}

void CopyLedger::deleting(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return;
  // A file without a linked record goes uncounted, so its change time stays the test.
  if (auto l = linked_.find(key(st)); l != linked_.end()) l->second.deleted++;
}

const CopyLedger::FirstCopy* CopyLedger::firstCopy(const struct stat& st) const {
  auto l = linked_.find(key(st));
  return l == linked_.end() ? nullptr : &l->second.first;
}

void CopyLedger::firstCopied(const struct stat& st, std::string rel, const struct stat& copy) {
  struct timespec ts[2];
  statTimes(st, ts);
  linked_.try_emplace(key(st),
                      Linked{FirstCopy{std::move(rel), copy.st_dev, copy.st_ino}, ts[1], st.st_size,
                             st.st_uid, st.st_gid, st.st_mode, st.st_nlink, 0});
}

}  // namespace tarvolk::clean
