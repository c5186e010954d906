/*
 * Runs the directory walker and the size count over real trees built in temporary folders. Walk
 * hands entries to a callback, whose return value decides whether a folder is entered, while
 * DirSize reduces a tree to bytes and a file count. Several tests repeat the work with different
 * thread counts, because the result must not depend on them. Links are planted in most trees to
 * show that they are reported as entries but not followed.
 */
#include "util/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "support/support.h"
#include "util/strings.h"

namespace tarvolk::util {
namespace {

using testing::MakeDir;
using testing::Symlink;
using testing::TempDir;
using testing::WriteFile;

TEST(DirSize, CountsRegularFilesOnlyAndNeverFollowsLinks) {
  TempDir t;
  WriteFile(t / "big", 5'000'000);
  WriteFile(t / "d/ten", 10);
  MakeDir(t / "d/empty");
  Symlink(t / "big", t / "d/link-to-big");
  // Following this link would lead back to the top and never end. The fifo below is another trap,
  // since opening one for reading can block until a writer appears.
  Symlink(t.path(), t / "d/loop");
  mkfifo((t / "d/fifo").c_str(), 0600);

  struct {
    std::string path;
    int64_t bytes, files;
  } cases[] = {
      {t / "d", 10, 1},               // the link to a large file counts nothing
      {t / "d/ten", 10, 1},           // a file is its own size
      {t / "d/link-to-big", 0, 0},    // a link as the path itself
      {t / "missing", 0, 0},
      {t / "d/fifo", 0, 0},
      {t.path(), 5'000'010, 2},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 2, 4}) {
      auto sc = DirSize(c.path, threads);
      EXPECT_EQ(sc.bytes, c.bytes) << c.path << " threads=" << threads;
      EXPECT_EQ(sc.files, c.files) << c.path << " threads=" << threads;
    }
  }
}

TEST(DirSize, SkipsUnreadableFolders) {
  // Root can read a folder whatever its mode, so the chmod below would hide nothing from it.
  if (testing::RerunUnprivileged()) return;
  TempDir t;
  WriteFile(t / "ok/a", 7);
  WriteFile(t / "locked/b", 100);
  chmod((t / "locked").c_str(), 0);
  EXPECT_EQ(DirSize(t.path()).bytes, 7);
  // Access is restored so that the folder's contents can be deleted. The check above is an EXPECT,
  // so this line runs even when it fails.
  chmod((t / "locked").c_str(), 0700);
}

TEST(Walk, SerialAndParallelVisitTheSameEntries) {
  TempDir t;
  for (int i = 0; i < 30; i++) {
    // File i is i bytes long and lies in folder i % 5, so a wrong size or folder changes the
    // collected set.
    WriteFile(t / ("a/" + std::to_string(i % 5) + "/f" + std::to_string(i)), i);
  }
  Symlink("/etc", t / "a/0/etc-link");
  auto collect = [&](int threads) {
    std::mutex mu;
    std::set<std::string> seen;
    bool ok = Walk(t.path(), {threads}, [&](const WalkEntry& e) {
      // With several threads the callback can run concurrently, so the shared set needs the lock.
      // A set also drops the visiting order, which may differ between runs.
      std::lock_guard lock(mu);
      std::string kind = e.kind == EntryKind::kFile  ? "f"
                         : e.kind == EntryKind::kDir ? "d"
                         : e.kind == EntryKind::kLink ? "l"
                                                      : "o";
      if (e.kind == EntryKind::kFile) kind += std::to_string(e.st->st_size);
      seen.insert(e.Path() + " " + kind);
      return WalkAction::kContinue;
    });
    EXPECT_TRUE(ok);
    return seen;
  };
  auto serial = collect(1);
  // The six folders are "a" and its five subfolders; the walk's root is not reported.
  EXPECT_EQ(serial.size(), 30u + 6u + 1u);  // files, 6 folders, one link
  EXPECT_TRUE(serial.contains(t / "a/0/etc-link l"));
  EXPECT_EQ(collect(2), serial);
  EXPECT_EQ(collect(8), serial);
}

TEST(Walk, SkipPrunesAFolderAndARootLinkIsNotWalked) {
  TempDir t;
  WriteFile(t / "keep/x", 1);
  WriteFile(t / "prune/y", 1);
  Symlink(t / "keep", t / "rootlink");
  std::vector<std::string> seen;
  // A skipped folder is still passed to the callback itself; only its contents are left out.
  Walk(t.path(), {}, [&](const WalkEntry& e) {
    seen.push_back(e.name);
    return std::string(e.name) == "prune" ? WalkAction::kSkip : WalkAction::kContinue;
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "y"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "x"), 1);
  EXPECT_FALSE(Walk(t / "rootlink", {}, [](const WalkEntry&) { return WalkAction::kContinue; }));
}

// The numbered files are created from 599 down to 0, so creation order cannot pass for sorted
// order. Zero padding makes byte order equal numeric order.
TEST(Walk, SortedVisitsDepthFirstInNameOrder) {
  TempDir t;
  // Enough long names that the folder takes several directory reads.
  for (int i = 0; i < 600; i++) WriteFile(t / Format("many/%0120d", 599 - i), 1);
  WriteFile(t / "b/z", 1);
  WriteFile(t / "B", 1);
  WriteFile(t / "b-a", 1);
  Symlink(t / "b", t / "link");
  std::vector<std::string> seen;
  Walk(t.path(), {.threads = 1, .sorted = true}, [&](const WalkEntry& e) {
    seen.push_back(e.Path());
    return WalkAction::kContinue;
  });
  // 600 numbered files plus the six entries listed below.
  ASSERT_EQ(seen.size(), 606u);
  // Byte order of names within each folder, a folder's contents right after
  // it: "b/z" before "b-a" although "b-a" < "b/z" as paths.
  std::vector<std::string> head(seen.begin(), seen.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{t / "B", t / "b", t / "b/z", t / "b-a", t / "link",
                                            t / "many"}));
  // Comparing whole paths is valid here because the remaining entries share one parent folder.
  EXPECT_TRUE(std::is_sorted(seen.begin() + 6, seen.end()));
}

}  // namespace
}  // namespace tarvolk::util
