// The walker and the analyses built on it reach every file of a tree far
// deeper than a thread's stack, the descriptor limit or PATH_MAX would allow
// a walk that recurses, holds a descriptor per level or reopens by path.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "duplicates/duplicates.h"
#include "inventory/largefiles.h"
#include "support/support.h"
#include "util/walk.h"

namespace tarvolk {
namespace {

using testing::DescriptorLimit;
using testing::RunWithStack;
using testing::TempDir;
using testing::WriteText;

constexpr int kLevels = 2000;
constexpr size_t kSmallStack = 512 * 1024;
const std::string kCopy(100, 'A');

void WriteAt(int dfd, const char* name, const std::string& text) {
  int fd = openat(dfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// `top`/dd/dd/... `kLevels` folders deep, each level k holding a file "f" of
// k bytes, the last one also "copy" (a copy of top.bin). Made and removed
// through descriptors: the deepest paths are longer than PATH_MAX.
class DeepTree {
 public:
  explicit DeepTree(const std::string& top) : top_(top) {
    mkdir(top.c_str(), 0755);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bottom_ = top;
    for (int k = 1; k <= kLevels; k++) {
      mkdirat(fd, "dd", 0755);
      int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
      bottom_ += "/dd";
      WriteAt(fd, "f", std::string(static_cast<size_t>(k), 'x'));
    }
    WriteAt(fd, "copy", kCopy);
    close(fd);
  }

  ~DeepTree() {
    int fd = open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (int next; (next = openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; depth++) {
      close(fd);
      fd = next;
    }
    for (; fd >= 0; depth--) {
      unlinkat(fd, "f", 0);
      unlinkat(fd, "copy", 0);
      if (depth == 0) break;
      int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = up;
      unlinkat(fd, "dd", AT_REMOVEDIR);
    }
    close(fd);
  }

  const std::string& bottom() const { return bottom_; }

 private:
  std::string top_;
  std::string bottom_;
};

TEST(DeepTree, EveryWalkReachesTheBottomExactly) {
  TempDir t;
  WriteText(t / "top.bin", kCopy);
  DeepTree tree(t / "deep");
  ASSERT_GT(tree.bottom().size(), static_cast<size_t>(PATH_MAX));
  const int64_t levelBytes = int64_t{kLevels} * (kLevels + 1) / 2;
  const int64_t deepBytes = levelBytes + 100, allBytes = deepBytes + 100;
  const int64_t deepFiles = kLevels + 1, allFiles = deepFiles + 1;
  const std::string level1999 = tree.bottom().substr(0, tree.bottom().size() - 3) + "/f";

  struct Row {
    const char* name;
    std::function<void()> check;
  } rows[] = {
      {"DirSize serial",
       [&] {
         auto sc = util::DirSize(t.path(), 1);
         EXPECT_EQ(sc.bytes, allBytes);
         EXPECT_EQ(sc.files, allFiles);
       }},
      {"DirSize parallel",
       [&] {
         auto sc = util::DirSize(t.path(), 4);
         EXPECT_EQ(sc.bytes, allBytes);
         EXPECT_EQ(sc.files, allFiles);
       }},
      {"duplicate walk and hashing",
       [&] {
         auto r = duplicates::Find(t.path(), 0);
         EXPECT_EQ(r.ScannedFiles, allFiles);
         ASSERT_EQ(r.Groups.size(), 1u);
         EXPECT_EQ(r.Groups[0].Files,
                   (std::vector<std::string>{tree.bottom() + "/copy", t / "top.bin"}));
         EXPECT_EQ(r.TotalWasted, 100);
       }},
      {"space lens",
       [&] {
         auto lens = inventory::SpaceLens(t.path(), 20, 1);
         ASSERT_EQ(lens.items.size(), 2u);
         EXPECT_EQ(lens.items[0].Path, t / "deep");
         EXPECT_EQ(lens.items[0].Size, deepBytes);
         EXPECT_EQ(lens.items[0].Files, deepFiles);
         EXPECT_EQ(lens.total, allBytes);
       }},
      {"large files, serial and parallel",
       [&] {
         std::vector<std::string> want = {tree.bottom() + "/f", level1999};
         for (bool progress : {false, true}) {
           inventory::ProgressFunc prog;
           if (progress) prog = [](const std::string&, int64_t) {};
           std::vector<std::string> got;
           for (const auto& it : inventory::LargeFilesProgress(t.path(), 1999, 0, prog)) {
             got.push_back(it.Path);
           }
           EXPECT_EQ(got, want) << "progress " << progress;
         }
       }},
  };
  struct Condition {
    const char* name;
    std::function<void(const std::function<void()>&)> run;
  } conditions[] = {
      {"512 KiB stack", [](const std::function<void()>& fn) { RunWithStack(kSmallStack, fn); }},
      {"64 descriptors",
       [](const std::function<void()>& fn) {
         DescriptorLimit limit(64);
         fn();
       }},
  };
  for (const auto& c : conditions) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " with " + c.name);
      c.run(row.check);
    }
  }
}

// A walk that comes back up through folders whose descriptors it gave back
// still lists the rest of each one's entries.
TEST(DeepTree, EntriesAfterADeepBranchAreStillVisited) {
  TempDir t;
  DeepTree tree(t / "a");
  std::vector<std::string> after;  // listed after "dd" in name order
  std::string dir = t / "a";
  for (int k = 0; k < 40; k++) {
    after.push_back(dir + "/z-after");
    WriteText(after.back(), "12345");
    dir += "/dd";
  }
  {
    DescriptorLimit limit(64);
    int64_t count = 0;
    std::vector<std::string> seen;
    inventory::LargeFilesProgress(t.path(), 0, 0, [&](const std::string& path, int64_t n) {
      count = n;
      if (path.ends_with("/z-after")) seen.push_back(path);
    });
    EXPECT_EQ(count, kLevels + 1 + 40);
    std::reverse(after.begin(), after.end());  // depth first: the deepest is reached first
    EXPECT_EQ(seen, after);
    auto sc = util::DirSize(t.path(), 1);
    EXPECT_EQ(sc.files, kLevels + 1 + 40);
    EXPECT_EQ(sc.bytes, int64_t{kLevels} * (kLevels + 1) / 2 + 100 + 40 * 5);
  }
  for (const auto& p : after) unlink(p.c_str());
}

}  // namespace
}  // namespace tarvolk
