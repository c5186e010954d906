#include "clean/executor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "clean/copy.h"
#include "clean/remove.h"
#include "clean/rules.h"
#include "support/support.h"
#include "util/file_id.h"
#include "util/fs.h"
#include "util/json_text.h"
#include "util/path.h"
#include "util/walk.h"

namespace tarvolk::clean {
namespace {

using model::Item;
using testing::MakeDir;
using testing::PathExists;
using testing::ReadText;
using testing::ScopedEnv;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteText;

// "tarvolk-" followed by eight digits, a hyphen and six digits.
bool IsStampName(const std::string& n) {
  if (n.size() != 23 || !n.starts_with("tarvolk-") || n[16] != '-') return false;
  for (size_t i = 8; i < n.size(); i++) {
    if (i != 16 && (n[i] < '0' || n[i] > '9')) return false;
  }
  return true;
}

bool IsLink(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every test runs in a temporary home with canaries outside the cleaning
// roots: one in the home's Documents, one in a folder outside the home.
// They must come through every run untouched.
class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(home / "Documents/canary.txt", "keep me");
    WriteText(outside / "canary.txt", "keep me too");
    MakeDir(caches);
  }
  void TearDown() override {
    EXPECT_EQ(ReadText(home / "Documents/canary.txt"), "keep me");
    EXPECT_EQ(ReadText(outside / "canary.txt"), "keep me too");
  }
  Item item(const std::string& path, int64_t size = 1, const std::string& cat = "user-caches") {
    return Item{path, size, 0, cat, "", ""};
  }
  // The quarantine folders in the Trash.
  std::vector<std::string> qdirs() {
    std::vector<std::string> out;
    if (auto names = util::ListDir(home / ".Trash")) {
      for (const auto& n : *names) {
        if (n.starts_with("tarvolk-")) out.push_back(home / (".Trash/" + n));
      }
    }
    return out;
  }

  TempHome home;
  TempDir outside;
  std::string caches = home / "Library/Caches";
};

TEST_F(CleanTest, DryRunCountsAndTouchesNothingInEitherMode) {
  WriteText(caches + "/a.cache", "aaaa");
  WriteText(caches + "/dir/b", "bb");
  WriteText(home / ".Trash/old", "old");
  std::vector<Item> items = {item(caches + "/a.cache", 4), item(caches + "/dir", 2),
                             item(home / ".Trash", 3, "trash"), item(home / "Documents", 9),
                             item(caches + "/Notes", 5)};
  for (Mode mode : {kQuarantine, kShred}) {
    Summary s = Clean(items, mode, false, {});
    EXPECT_EQ(s.Mode, mode);
    EXPECT_FALSE(s.Applied);
    EXPECT_EQ(s.Removed, 3);
    EXPECT_EQ(s.Freed, 9);
    EXPECT_EQ(s.Failed, 1);
    EXPECT_EQ(s.Skipped, 1);
    EXPECT_EQ(s.QuarantineDir, "");
    EXPECT_EQ(s.Errors,
              std::vector<std::string>{"path is outside allowed roots: " + (home / "Documents")});
  }
  EXPECT_EQ(ReadText(caches + "/a.cache"), "aaaa");
  EXPECT_EQ(ReadText(caches + "/dir/b"), "bb");
  EXPECT_EQ(ReadText(home / ".Trash/old"), "old");
  EXPECT_TRUE(qdirs().empty());
}

TEST_F(CleanTest, QuarantineMovesIntoOneTimestampedPrivateFolder) {
  WriteText(caches + "/a.cache", "aaaa");
  WriteText(caches + "/dir/sub/b", "bb");
  Summary s =
      Clean({item(caches + "/a.cache", 4), item(caches + "/dir/", 2)}, kQuarantine, true, {});
  EXPECT_TRUE(s.Applied);
  EXPECT_EQ(s.Removed, 2);
  EXPECT_EQ(s.Freed, 6);
  EXPECT_EQ(s.quarantined, 2);
  ASSERT_EQ(qdirs(), std::vector<std::string>{s.QuarantineDir});
  EXPECT_TRUE(IsStampName(util::BaseName(s.QuarantineDir))) << s.QuarantineDir;
  struct stat st;
  ASSERT_EQ(stat(s.QuarantineDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadText(s.QuarantineDir + "/a.cache"), "aaaa");
  EXPECT_EQ(ReadText(s.QuarantineDir + "/dir/sub/b"), "bb");
  EXPECT_FALSE(PathExists(caches + "/a.cache"));
  EXPECT_FALSE(PathExists(caches + "/dir"));

  nlohmann::ordered_json j = s;
  EXPECT_EQ(util::JSONText(j, -1),
            "{\"mode\":\"quarantine\",\"applied\":true,\"removed\":2,\"skipped\":0,\"failed\":0,"
            "\"freed\":6,\"quarantine_dir\":\"" +
                s.QuarantineDir + "\",\"run\":\"" + util::BaseName(s.QuarantineDir) + "\"}");
}

TEST_F(CleanTest, SummaryJsonLeavesOutEmptyFolderAndErrors) {
  Summary s{kShred, false, 1, 0, 0, 5, "", {}, 0, ""};
  nlohmann::ordered_json j = s;
  EXPECT_EQ(util::JSONText(j, -1),
            R"({"mode":"shred","applied":false,"removed":1,"skipped":0,"failed":0,"freed":5})");
  s.Errors = {"x: y"};
  j = s;
  EXPECT_EQ(j["errors"], nlohmann::ordered_json::array({"x: y"}));
}

TEST_F(CleanTest, NameCollisionsCountUpAndNeverReplace) {
  for (const char* d : {"a", "b", "c"}) WriteText(caches + "/" + d + "/report.pdf", d);
  WriteText(caches + "/x/Foo.app/Contents/y", "1");
  WriteText(caches + "/y/Foo.app/Contents/y", "2");
  WriteText(caches + "/x/.npm", "n1");
  WriteText(caches + "/y/.npm", "n2");
  Summary s =
      Clean({item(caches + "/a/report.pdf"), item(caches + "/b/report.pdf"),
             item(caches + "/c/report.pdf"), item(caches + "/x/Foo.app"),
             item(caches + "/y/Foo.app"), item(caches + "/x/.npm"), item(caches + "/y/.npm")},
            kQuarantine, true, {});
  ASSERT_EQ(s.Removed, 7) << ::testing::PrintToString(s.Errors);
  const std::string q = s.QuarantineDir;
  EXPECT_EQ(ReadText(q + "/report.pdf"), "a");
  EXPECT_EQ(ReadText(q + "/report-1.pdf"), "b");
  EXPECT_EQ(ReadText(q + "/report-1-2.pdf"), "c");
  EXPECT_EQ(ReadText(q + "/Foo.app/Contents/y"), "1");
  EXPECT_EQ(ReadText(q + "/Foo-1.app/Contents/y"), "2");
  EXPECT_EQ(ReadText(q + "/.npm"), "n1");
  EXPECT_EQ(ReadText(q + "/-1.npm"), "n2");
}

TEST_F(CleanTest, CandidateNames) {
  struct {
    std::string in;
    int n;
    std::string want;
  } cases[] = {
      {"/q/report.pdf", 1, "/q/report-1.pdf"},
      {"/q/report-1.pdf", 2, "/q/report-1-2.pdf"},
      {"/q/report-1-2.pdf", 3, "/q/report-1-2-3.pdf"},
      {"/q/Foo.app", 1, "/q/Foo-1.app"},
      {"/q/.npm", 1, "/q/-1.npm"},
      {"/q/README", 1, "/q/README-1"},
      {"/q.d/README", 1, "/q.d/README-1"},
      {"/q/" + std::string(251, 'x') + ".txt", 1, "/q/" + std::string(249, 'x') + "-1.txt"},
      {"/q/" + std::string(255, 'y'), 12, "/q/" + std::string(252, 'y') + "-12"},
      {"/q/." + std::string(254, 'z'), 1, "/q/." + std::string(252, 'z') + "-1"}};
  for (const auto& c : cases) EXPECT_EQ(nextCandidate(c.in, c.n), c.want) << c.in;
  EXPECT_EQ(sanitize(std::string("a/b\0c", 5)), "a_b_c");
}

// An entry another run put at the chosen name in the meantime survives: the
// rename refuses to replace it, for files and for empty folders alike.
TEST_F(CleanTest, NoReplaceRenameKeepsWhatIsThere) {
  WriteText(caches + "/src.txt", "mine");
  WriteText(caches + "/dst.txt", "theirs");
  MakeDir(caches + "/srcdir");
  MakeDir(caches + "/dstdir");
  WriteText(caches + "/srcdir/f", "f");
  Fd dir(open(caches.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(renameNoReplace(dir.get(), "src.txt", dir.get(), "dst.txt"), EEXIST);
  EXPECT_EQ(renameNoReplace(dir.get(), "srcdir", dir.get(), "dstdir"), EEXIST);
  EXPECT_EQ(ReadText(caches + "/dst.txt"), "theirs");
  EXPECT_TRUE(PathExists(caches + "/srcdir/f"));

  auto a = openParent(caches + "/srcdir", caches);
  ASSERT_TRUE(a);
  CopyOutcome out;
  auto r = move(*a, dir.get(), "dstdir", caches + "/dstdir", {}, &out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_FALSE(out.created);
  EXPECT_TRUE(PathExists(caches + "/srcdir/f"));
  EXPECT_FALSE(PathExists(caches + "/dstdir/f"));

  // Through Clean: names already taken in the run's folder are passed over.
  time_t now = time(nullptr);
  for (time_t t = now; t <= now + 2; t++) WriteText(quarantineDir(t) + "/src.txt", "theirs");
  Summary s = Clean({item(caches + "/src.txt")}, kQuarantine, true, {});
  ASSERT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  EXPECT_EQ(ReadText(s.QuarantineDir + "/src.txt"), "theirs");
  EXPECT_EQ(ReadText(s.QuarantineDir + "/src-1.txt"), "mine");
}

TEST_F(CleanTest, LinkAsTheItemIsRemovedOrMovedNeverFollowed) {
  Symlink(outside.path(), caches + "/to-outside");
  Symlink(outside / "canary.txt", caches + "/to-canary");
  Summary s = Clean({item(caches + "/to-outside")}, kShred, true, {});
  EXPECT_EQ(s.Removed, 1);
  EXPECT_FALSE(PathExists(caches + "/to-outside"));
  s = Clean({item(caches + "/to-canary")}, kQuarantine, true, {});
  EXPECT_EQ(s.Removed, 1);
  EXPECT_TRUE(IsLink(s.QuarantineDir + "/to-canary"));
}

// A link among the folders of the path: the item fails, in the dry run as in
// the real run, and nothing is touched.
TEST_F(CleanTest, LinkAsParentFolderFailsTheItem) {
  Symlink(home / "Documents", caches + "/x");
  WriteText(home / "Documents/report.pdf", "precious");
  Symlink(outside.path(), caches + "/deep/er");
  const std::string item_path = caches + "/x/report.pdf";
  for (Mode mode : {kQuarantine, kShred}) {
    for (bool apply : {false, true}) {
      Summary s =
          Clean({item(item_path, 8), item(caches + "/deep/er/canary.txt", 1)}, mode, apply, {});
      EXPECT_EQ(s.Removed, 0) << ModeName(mode) << apply;
      EXPECT_EQ(s.Failed, 2) << ModeName(mode) << apply;
      EXPECT_EQ(s.Freed, 0);
      EXPECT_EQ(s.QuarantineDir, "");
      ASSERT_EQ(s.Errors.size(), 2u);
      EXPECT_EQ(s.Errors[0], item_path + ": folder is a symbolic link: " + caches + "/x");
      EXPECT_EQ(s.Errors[1],
                caches + "/deep/er/canary.txt: folder is a symbolic link: " + caches + "/deep/er");
    }
  }
  EXPECT_EQ(ReadText(home / "Documents/report.pdf"), "precious");
  EXPECT_TRUE(qdirs().empty());
}

// The root itself may be a link (a cache folder moved to another disk is the
// user's own setup); links below it are what the rule refuses.
TEST_F(CleanTest, RootReachedThroughALinkIsFollowedOnce) {
  TempDir disk;
  WriteText(disk / "m2/repository/x.jar", "jar");
  Symlink(disk / "m2", home / ".m2");
  Summary s = Clean({item(home / ".m2/repository")}, kShred, true, {});
  EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  EXPECT_FALSE(PathExists(disk / "m2/repository"));
  EXPECT_TRUE(PathExists(disk / "m2"));
}

TEST_F(CleanTest, ShredNeverFollowsLinksDeepInside) {
  WriteText(outside / "dir/keep.txt", "keep");
  WriteText(caches + "/big/a/b/file", "x");
  Symlink(outside / "dir", caches + "/big/a/b/dirlink");
  Symlink(outside / "canary.txt", caches + "/big/a/filelink");
  Symlink(home / "Documents", caches + "/big/docs");
  Summary s = Clean({item(caches + "/big", 1)}, kShred, true, {});
  EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  EXPECT_FALSE(PathExists(caches + "/big"));
  EXPECT_EQ(ReadText(outside / "dir/keep.txt"), "keep");
  EXPECT_TRUE(PathExists(home / "Documents/canary.txt"));
}

// Operations act on the folders that were checked: a folder swapped for a
// link after the walk cannot redirect the deletion.
TEST_F(CleanTest, FolderSwappedForLinkAfterTheCheckIsNotFollowed) {
  WriteText(caches + "/x/report.pdf", "junk");
  WriteText(home / "Documents/report.pdf", "precious");
  auto a = openParent(caches + "/x/report.pdf", caches);
  ASSERT_TRUE(a);
  ASSERT_EQ(rename((caches + "/x").c_str(), (caches + "/moved").c_str()), 0);
  Symlink(home / "Documents", caches + "/x");
  ASSERT_TRUE(removeAt(a->parent.get(), a->name, a->path));
  EXPECT_EQ(ReadText(home / "Documents/report.pdf"), "precious");
  EXPECT_FALSE(PathExists(caches + "/moved/report.pdf"));
}

// Scanners may report a folder twice, or a folder and something inside it:
// each is gone after the first and its bytes count once, alike in the dry
// run and the real run of either mode.
TEST_F(CleanTest, OverlappingItemsCountTheirBytesOnce) {
  for (Mode mode : {kQuarantine, kShred}) {
    for (bool apply : {false, true}) {
      WriteText(caches + "/dir/a/sub/f", "f");
      WriteText(caches + "/dir/b", "b");
      Summary s = Clean({item(caches + "/dir/a", 4), item(caches + "/dir/a/", 4),
                         item(caches + "/dir/a/sub", 1), item(caches + "/dir", 10)},
                        mode, apply, {});
      EXPECT_EQ(s.Removed, 4) << ModeName(mode) << apply << ::testing::PrintToString(s.Errors);
      EXPECT_EQ(s.Failed, 0) << ModeName(mode) << apply;
      EXPECT_EQ(s.Freed, 10) << ModeName(mode) << apply;
      EXPECT_EQ(PathExists(caches + "/dir"), !apply);
      // A sibling whose name only begins like an earlier item's is its own.
      WriteText(caches + "/x/a/f", "f");
      WriteText(caches + "/x/ab", "ab");
      s = Clean({item(caches + "/x/a", 4), item(caches + "/x/ab", 2)}, mode, apply, {});
      EXPECT_EQ(s.Removed, 2) << ModeName(mode) << apply;
      EXPECT_EQ(s.Freed, 6) << ModeName(mode) << apply;
      EXPECT_EQ(PathExists(caches + "/x/ab"), !apply);
      std::filesystem::remove_all(caches + "/x");
    }
  }
}

TEST_F(CleanTest, VanishedItem) {
  const std::string gone = caches + "/gone";
  Summary s = Clean({item(gone, 7), item(caches + "/nodir/gone", 1)}, kShred, true, {});
  EXPECT_EQ(s.Removed, 2);
  EXPECT_EQ(s.Freed, 8);
  s = Clean({item(gone, 7)}, kQuarantine, true, {});
  EXPECT_EQ(s.Removed, 0);
  EXPECT_EQ(s.Failed, 1);
  ASSERT_EQ(s.Errors.size(), 1u);
  EXPECT_TRUE(s.Errors[0].starts_with(gone + ": ")) << s.Errors[0];
  EXPECT_NE(s.Errors[0].find("no such file or directory"), std::string::npos) << s.Errors[0];
  EXPECT_EQ(s.QuarantineDir, "");
  EXPECT_TRUE(qdirs().empty());
}

TEST_F(CleanTest, TrashRootIsEmptiedInPlaceInEveryMode) {
  const std::string trash = home / ".Trash";
  auto fill = [&] {
    WriteText(trash + "/a", "a");
    WriteText(trash + "/dir/b", "b");
    Symlink(outside.path(), trash + "/link");
  };
  for (Mode mode : {kQuarantine, kShred}) {
    fill();
    Summary s = Clean({item(trash, 5, "trash")}, mode, true, {});
    EXPECT_EQ(s.Removed, 1) << ModeName(mode);
    EXPECT_EQ(s.Freed, 5);
    EXPECT_EQ(s.QuarantineDir, "");
    EXPECT_EQ(util::ListDir(trash).value(), std::vector<std::string>{}) << ModeName(mode);
  }
  // Another category: the Trash is refused whole, in every mode.
  fill();
  for (Mode mode : {kQuarantine, kShred}) {
    for (bool apply : {false, true}) {
      Summary s = Clean({item(trash, 5, "web-clean")}, mode, apply, {});
      EXPECT_EQ(s.Failed, 1) << ModeName(mode);
      EXPECT_EQ(s.Errors, std::vector<std::string>{"protected path: " + trash}) << ModeName(mode);
      EXPECT_TRUE(PathExists(trash + "/dir/b")) << ModeName(mode);
    }
  }
  EXPECT_TRUE(qdirs().empty());
  Summary s;
  // Entries below the Trash are ordinary items.
  WriteText(trash + "/below", "b");
  s = Clean({item(trash + "/below", 1, "trash")}, kQuarantine, true, {});
  EXPECT_EQ(ReadText(s.QuarantineDir + "/below"), "b");
  s = Clean({item(s.QuarantineDir + "/below", 1, "trash")}, kShred, true, {});
  EXPECT_EQ(s.Removed, 1);
}

TEST_F(CleanTest, TrashLinkedElsewhereIsNotEmptied) {
  WriteText(outside / "stuff/file", "keep");
  Symlink(outside / "stuff", home / ".Trash");
  for (bool apply : {false, true}) {
    Summary s = Clean({item(home / ".Trash", 1, "trash")}, kShred, apply, {});
    EXPECT_EQ(s.Failed, 1);
    EXPECT_EQ(s.Errors, std::vector<std::string>{
                            home / ".Trash" + ": folder is a symbolic link: " + home / ".Trash"});
  }
  EXPECT_EQ(ReadText(outside / "stuff/file"), "keep");
}

// Emptying the Trash in the run that just quarantined other items keeps
// those items: the run's own folder stays.
TEST_F(CleanTest, EmptyingTheTrashKeepsThisRunsQuarantine) {
  WriteText(caches + "/c", "cache");
  WriteText(home / ".Trash/old", "old");
  WriteText(home / ".Trash/tarvolk-20200101-000000/older", "older");
  Summary s =
      Clean({item(caches + "/c", 5), item(home / ".Trash", 3, "trash")}, kQuarantine, true, {});
  EXPECT_EQ(s.Removed, 2);
  ASSERT_NE(s.QuarantineDir, "");
  EXPECT_EQ(ReadText(s.QuarantineDir + "/c"), "cache");
  EXPECT_EQ(util::ListDir(home / ".Trash").value(),
            std::vector<std::string>{util::BaseName(s.QuarantineDir)});
}

TEST_F(CleanTest, RefusedAndSkippedItemsAreCounted) {
  WriteText(caches + "/Metadata/x", "m");
  WriteText(caches + "/ok", "ok");
  Summary s = Clean({item("relative"), item("/System/x"), item(home / "Documents/canary.txt"),
                     item(caches + "/Metadata/x"), item(caches + "/ok", 2)},
                    kShred, true, {});
  EXPECT_EQ(s.Failed, 3);
  EXPECT_EQ(s.Skipped, 1);
  EXPECT_EQ(s.Removed, 1);
  EXPECT_EQ(s.Errors, (std::vector<std::string>{
                          "not an absolute path: relative", "protected path: /System/x",
                          "path is outside allowed roots: " + (home / "Documents/canary.txt")}));
  EXPECT_TRUE(PathExists(caches + "/Metadata/x"));
}

TEST_F(CleanTest, QuarantineRunWhoseItemsAllFailLeavesNoFolder) {
  Summary s = Clean({item(caches + "/missing")}, kQuarantine, true, {});
  EXPECT_EQ(s.Failed, 1);
  EXPECT_EQ(s.QuarantineDir, "");
  EXPECT_TRUE(qdirs().empty());
}

// A value that is neither mode (a corrupted one) never deletes: it takes
// the quarantine path without a folder.
TEST_F(CleanTest, UnknownModeMovesNothing) {
  WriteText(caches + "/a", "a");
  const Mode bogus = static_cast<Mode>(99);
  Summary s = Clean({item(caches + "/a")}, bogus, true, {});
  EXPECT_EQ(s.Errors, std::vector<std::string>{caches + "/a: quarantine dir not created"});
  EXPECT_TRUE(PathExists(caches + "/a"));
  EXPECT_EQ(Clean({item(caches + "/a")}, bogus, false, {}).Removed, 1);
}

// A link squatting on the run's folder name is never followed: the run
// takes the next free name.
TEST_F(CleanTest, QuarantineFolderThatIsALinkIsPassedOver) {
  WriteText(caches + "/a", "a");
  time_t now = time(nullptr);
  for (time_t t = now; t <= now + 2; t++) Symlink(outside.path(), quarantineDir(t));
  Summary s = Clean({item(caches + "/a")}, kQuarantine, true, {});
  EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  EXPECT_TRUE(s.QuarantineDir.ends_with("-1")) << s.QuarantineDir;
  EXPECT_EQ(ReadText(s.QuarantineDir + "/a"), "a");
  EXPECT_FALSE(PathExists(outside / "a"));
}

TEST_F(CleanTest, ExtraRootsAdmitCustomFolders) {
  WriteText(outside / "builds/x/out.o", "o");
  Summary s = Clean({item(outside / "builds/x", 1, "custom")}, kShred, true, {outside / "builds"});
  EXPECT_EQ(s.Removed, 1);
  EXPECT_FALSE(PathExists(outside / "builds/x"));
  s = Clean({item(outside / "canary.txt", 1, "custom")}, kShred, true, {outside / "builds"});
  EXPECT_EQ(s.Failed, 1);
}

// A removal bound to the files that were found acts on those files only:
// the admitting root swapped for a link to another folder holding the same
// names, or a file replaced, leaves everything where it is, judged alike in
// the dry run and the real run of either mode; an unchanged file goes.
TEST_F(CleanTest, CleanFoundRemovesOnlyTheFilesThatWereFound) {
  const std::string shared = outside / "shared";
  auto idOf = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return util::FileIdOf(st);
  };
  for (Mode mode : {kQuarantine, kShred}) {
    for (bool apply : {false, true}) {
      const std::string what = std::string(ModeName(mode)) + (apply ? " applied" : " dry run");
      WriteText(shared + "/a.pdf", "copy");
      WriteText(shared + "/b.pdf", "copy");
      WriteText(shared + "/c.pdf", "copy");
      WriteText(home / "Documents/a.pdf", "victim");
      const std::vector<util::FileId> found = {idOf(shared + "/a.pdf"), idOf(shared + "/b.pdf"),
                                               idOf(shared + "/c.pdf")};
      // c.pdf replaced by another file of the same bytes.
      ASSERT_EQ(unlink((shared + "/c.pdf").c_str()), 0);
      WriteText(shared + "/c.pdf", "copy");
      // The root followed by the executor now leads to the victim's folder.
      ASSERT_EQ(rename(shared.c_str(), (shared + ".real").c_str()), 0);
      Symlink(home / "Documents", shared);
      Summary s =
          CleanFound({item(shared + "/a.pdf", 4, "duplicates")}, {found[0]}, mode, apply, {shared});
      EXPECT_EQ(s.Removed, 0) << what;
      EXPECT_EQ(s.Skipped, 1) << what;
      EXPECT_EQ(s.Errors,
                std::vector<std::string>{"changed since it was found: " + shared + "/a.pdf"})
          << what;
      EXPECT_EQ(ReadText(home / "Documents/a.pdf"), "victim") << what;

      ASSERT_EQ(unlink(shared.c_str()), 0);
      ASSERT_EQ(rename((shared + ".real").c_str(), shared.c_str()), 0);
      s = CleanFound(
          {item(shared + "/b.pdf", 4, "duplicates"), item(shared + "/c.pdf", 4, "duplicates")},
          {found[1], found[2]}, mode, apply, {shared});
      EXPECT_EQ(s.Removed, 1) << what;
      EXPECT_EQ(s.Skipped, 1) << what;
      EXPECT_EQ(s.Freed, 4) << what;
      EXPECT_EQ(PathExists(shared + "/b.pdf"), !apply) << what;
      EXPECT_TRUE(PathExists(shared + "/c.pdf")) << what;
      EXPECT_TRUE(PathExists(shared + "/a.pdf")) << what;
    }
  }
}

TEST_F(CleanTest, IsWithinAndPermissionText) {
  EXPECT_TRUE(isWithin("/a/b", "/a/b"));
  EXPECT_TRUE(isWithin("/a/b", "/a/b/c"));
  EXPECT_TRUE(isWithin("/a/b/", "/a/./b/c/.."));
  EXPECT_FALSE(isWithin("/a/b", "/a/bc"));
  EXPECT_FALSE(isWithin("/a/b", "/a"));
  EXPECT_TRUE(isWithin("/", "/x"));
  EXPECT_FALSE(isWithin("/a", "a"));
  EXPECT_TRUE(isPermissionError("rename a b: Permission denied"));
  EXPECT_FALSE(isPermissionError("rename a b: operation not permitted"));
}

// The Finder fallback: osascript (a fake here) moves the bundle to the
// Trash, and the bundle is then filed into the quarantine folder.
TEST_F(CleanTest, FinderQuarantineFilesTheTrashedBundle) {
  testing::FakeTools tools;
  const std::string bundle = outside / "Apps/Foo \"1\".app";
  const std::string trash = home / ".Trash";
  const std::string q = home / ".Trash/tarvolk-20260101-000000";
  WriteText(bundle + "/Contents/Info.plist", "p");
  MakeDir(trash);
  tools.AddScript("osascript", "mv '" + bundle + "' '" + trash + "/Foo \"1\".app'");
  QuarantineFolder folder(q);
  auto r = finderQuarantine(bundle, folder);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, q + "/Foo \"1\".app");
  EXPECT_EQ(ReadText(*r + "/Contents/Info.plist"), "p");
  EXPECT_EQ(tools.Calls("osascript"),
            (std::vector<std::vector<std::string>>{
                {"-e", "tell application \"Finder\" to delete POSIX file \"" + outside.path() +
                           "/Apps/Foo \\\"1\\\".app\""}}));

  // Renamed by the Finder on a clash: found as the same file, filed under
  // the next free name.
  const std::string bar = outside / "Apps/Bar.app";
  WriteText(bar + "/x", "x");
  WriteText(q + "/Bar 2.app/x", "taken");
  tools.AddScript("osascript", "mv '" + bar + "' '" + trash + "/Bar 2.app'");
  r = finderQuarantine(bar, folder);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, q + "/Bar 2-1.app");
  EXPECT_EQ(ReadText(q + "/Bar 2.app/x"), "taken");

  // Not in the Trash after all.
  tools.Add("osascript");
  WriteText(outside / "Apps/Baz.app/x", "x");
  r = finderQuarantine(outside / "Apps/Baz.app", folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "finder delete succeeded but bundle not found in Trash: " + trash + "/Baz.app");
  tools.Add("osascript", "", 1);
  EXPECT_FALSE(finderQuarantine(outside / "Apps/Baz.app", folder));
}

// A bundle the user may not move: the rename and the copy fail for lack of
// permission, nothing of it is deleted, and the Finder moves it.
TEST_F(CleanTest, BundleWithoutPermissionGoesThroughTheFinder) {
  if (testing::RerunUnprivileged()) return;
  testing::FakeTools tools;
  const std::string apps = outside / "Applications";
  const std::string bundle = apps + "/Foo.app";
  WriteText(bundle + "/Contents/MacOS/foo", "bin");
  chmod(apps.c_str(), 0555);
  tools.AddScript("osascript", "chmod 755 '" + apps + "'; mv '" + bundle + "' '" +
                                   (home / ".Trash/Foo.app") + "'");
  Summary s = Clean({item(bundle, 3, "uninstall-app")}, kQuarantine, true, {apps});
  chmod(apps.c_str(), 0755);
  EXPECT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  EXPECT_EQ(ReadText(s.QuarantineDir + "/Foo.app/Contents/MacOS/foo"), "bin");
  EXPECT_EQ(tools.Calls("osascript").size(), 1u);
}

// Without the Finder the item fails whole: its contents stay where they were.
TEST_F(CleanTest, ImmovableFolderIsNotHollowedOut) {
  if (testing::RerunUnprivileged()) return;
  testing::FakeTools tools;  // no osascript: the Finder step is not reached
  const std::string locked = caches + "/locked";
  WriteText(locked + "/data/f", "f");
  chmod(caches.c_str(), 0555);
  Summary s = Clean({item(locked, 1)}, kQuarantine, true, {});
  chmod(caches.c_str(), 0755);
  EXPECT_EQ(s.Failed, 1);
  ASSERT_EQ(s.Errors.size(), 1u);
  EXPECT_NE(s.Errors[0].find("permission denied"), std::string::npos) << s.Errors[0];
  EXPECT_EQ(ReadText(locked + "/data/f"), "f");
  EXPECT_TRUE(qdirs().empty());
}

}  // namespace
}  // namespace tarvolk::clean
