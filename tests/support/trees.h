// Whole trees for tests that move them: what a tree holds, entry by entry,
// to compare before and after; and a second file system to move across.
#pragma once

#include <map>
#include <string>

namespace tarvolk::testing {

// What the entry `top` holds, itself ("" key) and everything below it (keys
// relative to it), never following a link: type, permission bits,
// modification time to the nanosecond, and the bytes of files or the target
// of links (a link's own mode and time are left out: systems differ).
std::map<std::string, std::string> TreeSnapshot(const std::string& top);

// A tmpfs mounted in a private mount namespace of this process: a second
// file system that vanishes with the test process. Empty path (and the
// reason in why()) where that cannot be done.
class PrivateTmpfs {
 public:
  PrivateTmpfs();
  ~PrivateTmpfs();
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
  // The mount point, or "" when there is none.
  std::string path() const { return mounted_ ? dir_ : ""; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tarvolk::testing
