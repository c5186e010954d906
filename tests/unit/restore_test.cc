// The quarantine journal and the restore: whatever a clean moved comes back
// exactly (bytes, modes, times), never over something, never through a
// link, never a guess; runs sharing a folder stay apart; a crash after a
// move loses nothing; restores and cleans of one folder exclude each other.
#include "clean/restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include "clean/executor.h"
#include "clean/journal.h"
#include "platform/places.h"
#include "support/support.h"
#include "support/trees.h"
#include "util/fs.h"
#include "util/path.h"

namespace tarvolk::clean {
namespace {

using model::Item;
using testing::MakeDir;
using testing::PathExists;
using testing::ReadText;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::TreeSnapshot;
using testing::WriteText;

// Sets the modification time of `path` and everything below it to an odd
// time with nanoseconds, children first, never following a link.
void OldTimes(const std::string& path) {
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  if (S_ISDIR(st.st_mode)) {
    auto names = util::ListDir(path);
    ASSERT_TRUE(names) << path;
    for (const auto& n : *names) OldTimes(path + "/" + n);
  }
  // The first entry is the access time, the second the modification time. The odd nanoseconds
  // would expose a restore that keeps whole seconds only.
  const struct timespec ts[2] = {{1000000000, 0}, {1100000000, 123456789}};
  // Without the no-follow flag, stamping a planted link would change the file it points to, here
  // the canary outside the home folder.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A path that
// cannot be read gives 0, which fails a comparison with any real mode expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives each test its own home folder plus a second folder outside it, with a canary file in both.
// TearDown checks both, so a clean or restore that strays, for example through a link, fails the
// test even if its own expectations hold.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(home / "Documents/canary.txt", "keep me");
    WriteText(outside / "canary.txt", "keep me too");
    MakeDir(caches);
    // Must come after the outside canary is written, or TearDown would report the canary itself as
    // a change.
    outside_before = TreeSnapshot(outside.path());
  }
  void TearDown() override {
    EXPECT_EQ(ReadText(home / "Documents/canary.txt"), "keep me");
    EXPECT_EQ(TreeSnapshot(outside.path()), outside_before);
  }
  Item item(const std::string& path, int64_t size = 1) {
    return Item{path, size, 0, "user-caches", "", ""};
  }
  // Cleans `paths` into quarantine; every one must go.
  Summary quarantineAll(const std::vector<std::string>& paths) {
    std::vector<Item> items;
    // The size is a claimed 3 bytes whatever the file holds, so size checks can expect 3 times the
    // number of items.
    for (const auto& p : paths) items.push_back(item(p, 3));
    Summary s = Clean(items, kQuarantine, true, {});
    EXPECT_EQ(s.Removed, static_cast<int>(paths.size())) << ::testing::PrintToString(s.Errors);
    EXPECT_FALSE(s.Run.empty());
    return s;
  }
  // Expects the call as a whole to succeed; trouble with single items is reported in the summary's
  // counts and errors. Tests that expect a refusal call Restore directly instead.
  RestoreSummary restore(const std::string& run, bool apply,
                         const std::vector<std::string>& paths = {}) {
    auto r = Restore(run, paths, apply);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    // On failure an empty summary goes back, so the caller's checks fail on the counts and do not
    // read a value that is absent.
    return r.value_or(RestoreSummary{});
  }

  // Has to stay above caches: members are initialised in declaration order, and the initialiser of
  // caches uses home.
  TempHome home;
  TempDir outside;
  std::map<std::string, std::string> outside_before;
  std::string caches = home / "Library/Caches";
};

TEST_F(RestoreTest, MixedSelectionComesBackByteModeAndTime) {
  // clang-format off
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> plants = {
      {"plain.txt",          [](const std::string& p) { WriteText(p, "plain"); chmod(p.c_str(), 0640); }},
      {"folder",             [](const std::string& p) { WriteText(p + "/sub/f", "f");
                                                        chmod((p + "/sub").c_str(), 0750); }},
      {"link",               [&](const std::string& p) { Symlink(outside / "canary.txt", p); }},
      {"pipe",               [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0620), 0); }},
      {"Tool.app",           [](const std::string& p) { WriteText(p + "/Contents/Info.plist", "pl");
                                                        WriteText(p + "/Contents/MacOS/tool", "bin");
                                                        chmod((p + "/Contents/MacOS/tool").c_str(), 0755); }},
      {"name with spaces",   [](const std::string& p) { WriteText(p, "spaces"); }},
      {"caf\xc3\xa9",        [](const std::string& p) { WriteText(p, "composed"); }},
      {"cafe\xcc\x81",       [](const std::string& p) { WriteText(p, "decomposed"); }},
      {"bad\xff\xfe name",   [](const std::string& p) { WriteText(p, "not utf-8"); }},
      {"nest/inner/deep.txt", [&](const std::string& p) { WriteText(p, "deep");
                                                        // The two parent folders get unusual modes because
                                                        // they are removed later and must be recreated with
                                                        // 0705 and 0751, not with a default mode.
                                                        chmod((caches + "/nest/inner").c_str(), 0705);
                                                        chmod((caches + "/nest").c_str(), 0751); }},
  };
  // clang-format on
  std::vector<std::string> paths;
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const auto& [name, make] : plants) {
    const std::string p = caches + "/" + name;
    make(p);
    // Times are set after the content and modes are in place, since writing would move them again,
    // and before the snapshot that the restored tree is compared with.
    OldTimes(p);
    paths.push_back(p);
    before[p] = TreeSnapshot(p);
  }
  Summary s = quarantineAll(paths);
  for (const auto& p : paths) EXPECT_FALSE(PathExists(p)) << p;
  // The folders on the way to the deep item go too: they are made again.
  ASSERT_EQ(rmdir((caches + "/nest/inner").c_str()), 0);
  // rmdir works only on an empty folder and the inner one has to go first, so success here also
  // shows that the clean left nothing behind in them.
  ASSERT_EQ(rmdir((caches + "/nest").c_str()), 0);

  auto runs = QuarantineRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Run, s.Run);
  EXPECT_EQ(runs[0].QuarantineDir, s.QuarantineDir);
  EXPECT_EQ(runs[0].Items, static_cast<int>(paths.size()));
  // Items counts what the run took, InPlace what is still in quarantine. They are equal here
  // because nothing has been restored yet.
  EXPECT_EQ(runs[0].InPlace, static_cast<int>(paths.size()));
  // Ten plants at a claimed 3 bytes each give 30.
  EXPECT_EQ(runs[0].Size, 3 * static_cast<int64_t>(paths.size()));
  EXPECT_EQ(runs[0].Examples.size(), kRunExamples);

  // The dry run comes first and must foretell the same counts, sizes and order as the real one,
  // while the paths stay absent.
  for (bool apply : {false, true}) {
    RestoreSummary r = restore(s.Run, apply);
    EXPECT_EQ(r.Applied, apply);
    EXPECT_EQ(r.Restored, static_cast<int>(paths.size())) << ::testing::PrintToString(r.Errors);
    EXPECT_EQ(r.Conflicts + r.Missing + r.Failed, 0);
    EXPECT_EQ(r.Size, 3 * static_cast<int64_t>(paths.size()));
    ASSERT_EQ(r.Items.size(), paths.size());
    EXPECT_EQ(r.Items.front().Path, paths.back()) << "the last to leave comes back first";
    if (!apply) {
      for (const auto& p : paths) EXPECT_FALSE(PathExists(p)) << p;
    }
  }
  for (const auto& p : paths) EXPECT_EQ(TreeSnapshot(p), before[p]) << p;
  // The snapshots cover only the planted path, deep.txt, so the modes of the recreated parents are
  // checked separately.
  EXPECT_EQ(ModeOf(caches + "/nest"), 0751u);
  EXPECT_EQ(ModeOf(caches + "/nest/inner"), 0705u);
  EXPECT_FALSE(PathExists(s.QuarantineDir)) << "emptied by the restore";
  EXPECT_TRUE(QuarantineRuns().empty());
  // Once the last item is back, the journal goes along with the quarantine folder.
  EXPECT_FALSE(PathExists(journalPath(util::BaseName(s.QuarantineDir))));
}

TEST_F(RestoreTest, JournalIsPrivateAndKeepsEveryByteOfANameInvalidUtf8) {
  // The byte 0xff cannot occur in valid UTF-8, and JSON text must be valid Unicode, so the journal
  // needs the path_hex field to carry the exact name.
  const std::string bad = caches + "/x\xff";
  WriteText(bad, "b");
  Summary s = quarantineAll({bad});
  const std::string journal = journalPath(util::BaseName(s.QuarantineDir));
  EXPECT_EQ(ModeOf(JournalDir()), 0700u);
  EXPECT_EQ(ModeOf(journal), 0600u);
  EXPECT_NE(ReadText(journal).find("\"path_hex\""), std::string::npos);
  // The listing must give back the raw bytes, not a version with replacement characters, or the
  // path could not be used to name the item.
  EXPECT_EQ(QuarantineRuns().at(0).Examples, std::vector<std::string>{bad});
  EXPECT_EQ(restore(s.Run, true).Restored, 1);
  EXPECT_EQ(ReadText(bad), "b");
}

TEST_F(RestoreTest, ConflictLeavesBothIntact) {
  WriteText(caches + "/a", "old");
  WriteText(caches + "/b", "b");
  Summary s = quarantineAll({caches + "/a", caches + "/b"});
  WriteText(caches + "/a", "new");  // the application made it again
  // The conflict must show in the dry run too. One taken place does not stop the run: b still
  // counts as restored.
  for (bool apply : {false, true}) {
    RestoreSummary r = restore(s.Run, apply);
    EXPECT_EQ(r.Restored, 1);
    EXPECT_EQ(r.Conflicts, 1);
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_NE(r.Errors[0].find("its place is taken"), std::string::npos) << r.Errors[0];
  }
  EXPECT_EQ(ReadText(caches + "/a"), "new");
  EXPECT_EQ(ReadText(caches + "/b"), "b");
  // The refused item keeps its content in quarantine, so it can be restored once its place is
  // free.
  EXPECT_EQ(ReadText(s.QuarantineDir + "/a"), "old");
  auto runs = QuarantineRuns();
  ASSERT_EQ(runs.size(), 1u);
  // b has left quarantine, so only one item is in place, but the run still counts the two it took.
  EXPECT_EQ(runs[0].InPlace, 1);
  EXPECT_EQ(runs[0].Items, 2);
}

// A link planted where a folder on the way back was refuses the item: the
// link's target gets nothing, and the item stays in quarantine.
TEST_F(RestoreTest, LinkPlantedOnTheWayBackIsNeverFollowed) {
  struct Row {
    const char* name;
    const char* link;  // the folder below the root replaced by a link
  };
  // In the first row the link replaces "a", so "b" would be looked up inside the link's target. In
  // the second "a" stays a real folder and only "b" is a link, so checking just the top folder
  // would not be enough.
  for (const Row& row : {Row{"top folder", "a"}, Row{"inner folder", "a/b"}}) {
    SCOPED_TRACE(row.name);
    const std::string item_path = caches + "/a/b/item.txt";
    WriteText(item_path, "item");
    Summary s = quarantineAll({item_path});
    ASSERT_EQ(rmdir((caches + "/a/b").c_str()), 0);
    // Both folders must go before a link can take the name "a"; for the inner row only "b" has to
    // make room.
    if (std::string(row.link) == "a") {
      ASSERT_EQ(rmdir((caches + "/a").c_str()), 0);
    }
    Symlink(outside.path(), caches + "/" + row.link);
    for (bool apply : {false, true}) {
      RestoreSummary r = restore(s.Run, apply);
      EXPECT_EQ(r.Restored, 0);
      // A link on the way counts as a failure, not as a conflict: the item's own place is not what
      // is taken.
      EXPECT_EQ(r.Failed, 1);
      ASSERT_EQ(r.Errors.size(), 1u);
      EXPECT_NE(r.Errors[0].find("folder is a symbolic link"), std::string::npos) << r.Errors[0];
    }
    EXPECT_EQ(TreeSnapshot(outside.path()), outside_before);
    EXPECT_EQ(ReadText(s.QuarantineDir + "/item.txt"), "item");
    // Without the link the same restore makes the way and succeeds.
    ASSERT_EQ(unlink((caches + "/" + row.link).c_str()), 0);
    EXPECT_EQ(restore(s.Run, true).Restored, 1);
    EXPECT_EQ(ReadText(item_path), "item");
    // Takes the item and its folders away again, so the next row starts from the same empty caches
    // folder.
    ASSERT_EQ(unlink(item_path.c_str()), 0);
    ASSERT_EQ(rmdir((caches + "/a/b").c_str()), 0);
    ASSERT_EQ(rmdir((caches + "/a").c_str()), 0);
  }
}

TEST_F(RestoreTest, EmptiedTrashListsAndRestoresNothing) {
  WriteText(caches + "/a", "a");
  Summary s = quarantineAll({caches + "/a"});
  // The quarantine folder lies inside the trash, so shredding the trash destroys the run's files
  // while its journal sits elsewhere and outlives them.
  Summary emptied = Clean({Item{home / ".Trash", 1, 0, "trash", "", ""}}, kShred, true, {});
  ASSERT_EQ(emptied.Removed, 1) << ::testing::PrintToString(emptied.Errors);
  ASSERT_FALSE(PathExists(s.QuarantineDir));
  EXPECT_TRUE(QuarantineRuns().empty());
  auto r = Restore(s.Run, {}, true);
  ASSERT_FALSE(r.has_value());
  // With its folder gone the run is treated as unknown, so the whole call is refused and no
  // summary of missing items is returned.
  EXPECT_EQ(r.error().kind, RestoreFailure::kUnknownRun);
  EXPECT_FALSE(PathExists(caches + "/a"));
  EXPECT_TRUE(util::ListDir(JournalDir())->empty()) << "the journal of a folder gone is dropped";
}

TEST_F(RestoreTest, TwoRunsOfOneSecondRestoreSeparately) {
  for (const char* n : {"a", "b", "c"}) WriteText(caches + "/" + n, n);
  const std::string planned = quarantineDir(time(nullptr));
  // Declared outside the block because the names are needed after both folder objects are
  // destroyed. Restoring while they are still open would be refused as busy.
  std::string first, second;
  {
    // Two cleans started in the same second share the folder.
    QuarantineFolder f1(planned), f2(planned);
    // The moves alternate, a and c through f1 and b through f2, so the records of the two runs are
    // interleaved in one folder and must be told apart by run, not by position.
    ASSERT_TRUE(quarantine(caches + "/a", caches, f1));
    ASSERT_TRUE(quarantine(caches + "/b", caches, f2));
    ASSERT_TRUE(quarantine(caches + "/c", caches, f1));
    first = f1.RunName();
    second = f2.RunName();
  }
  EXPECT_EQ(first, util::BaseName(planned));
  // The first run is named after the folder itself; the second gets ".2" added to stay distinct.
  EXPECT_EQ(second, util::BaseName(planned) + ".2");
  EXPECT_EQ(QuarantineRuns().size(), 2u);
  RestoreSummary r = restore(second, true);
  EXPECT_EQ(r.Restored, 1);
  EXPECT_EQ(ReadText(caches + "/b"), "b");
  EXPECT_FALSE(PathExists(caches + "/a"));
  EXPECT_FALSE(PathExists(caches + "/c"));
  // The first run must still be restorable after the second one has been emptied. The shared
  // folder goes only when this last restore has taken a and c out.
  r = restore(first, true);
  EXPECT_EQ(r.Restored, 2);
  EXPECT_EQ(ReadText(caches + "/a"), "a");
  EXPECT_EQ(ReadText(caches + "/c"), "c");
  EXPECT_FALSE(PathExists(planned));
}

// A clean killed right after a move, before the journal hears how it went:
// what moved is restorable, what did not is where it was.
TEST_F(RestoreTest, ProcessKilledAfterAMoveLosesNothing) {
  for (int kill_at : {1, 2}) {
    SCOPED_TRACE(kill_at);
    for (const char* n : {"a", "b", "c"}) WriteText(caches + "/" + n, n);
    // Static because the hook below is a lambda without captures and can reach only variables of
    // static storage. For the same reason both are set anew in each round.
    static std::atomic<int> moves, limit;
    moves = 0;
    limit = kill_at;
    // SIGKILL cannot be caught, so the clean runs in a child process. A result of "not killed"
    // would mean that the hook did not fire at the chosen move.
    std::string out = testing::InChild([&] {
      setAfterMoveHook([] {
        if (++moves == limit) raise(SIGKILL);
      });
      Clean({item(caches + "/a"), item(caches + "/b"), item(caches + "/c")}, kQuarantine, true, {});
      return std::string("not killed");
    });
    ASSERT_EQ(out, "child failed");
    auto runs = QuarantineRuns();
    ASSERT_EQ(runs.size(), 1u);
    // With kill_at 2, a and b have moved and c has not. The move of b counts although the process
    // died before its outcome was recorded, so the listing cannot depend on that final record.
    EXPECT_EQ(runs[0].InPlace, kill_at);
    EXPECT_EQ(restore(runs[0].Run, true).Restored, kill_at);
    // Holds for the moved files through the restore and for the others because the clean did not
    // get to them.
    for (const char* n : {"a", "b", "c"}) EXPECT_EQ(ReadText(caches + "/" + n), n);
    for (const char* n : {"a", "b", "c"}) ASSERT_EQ(unlink((caches + "/" + n).c_str()), 0);
  }
}

TEST_F(RestoreTest, TornLastRecordIsLeftOut) {
  WriteText(caches + "/a", "a");
  Summary s = quarantineAll({caches + "/a"});
  int fd = open(journalPath(util::BaseName(s.QuarantineDir)).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // The record stops inside a string, with no closing brace or newline, as when a write is cut
  // short. It must be skipped without spoiling the complete records before it.
  const std::string torn = R"({"run":1,"seq":2,"state":"moving","path":"/x)";
  ASSERT_EQ(write(fd, torn.data(), torn.size()), static_cast<ssize_t>(torn.size()));
  close(fd);
  EXPECT_EQ(restore(s.Run, true).Restored, 1);
  EXPECT_EQ(ReadText(caches + "/a"), "a");
}

TEST_F(RestoreTest, CrossVolumeItemComesBackByCopy) {
  testing::PrivateTmpfs vol;
  // Needs a second file system; where none can be mounted the test is skipped and does not fail.
  if (vol.path().empty()) GTEST_SKIP() << "no second file system: " << vol.why();
  const std::string app = vol.path() + "/Tool.app";
  WriteText(app + "/Contents/MacOS/tool", "binary");
  chmod((app + "/Contents/MacOS/tool").c_str(), 0755);
  Symlink("MacOS/tool", app + "/Contents/link");
  ASSERT_EQ(mkfifo((app + "/Contents/pipe").c_str(), 0620), 0);
  OldTimes(app);
  const auto before = TreeSnapshot(app);
  // A rename cannot cross file systems, so the bundle has to be copied into quarantine and the
  // original removed. The link and the pipe inside test that the copy handles more than plain
  // files.
  Summary s = Clean({Item{app, 6, 0, "uninstall-app", "", ""}}, kQuarantine, true, {vol.path()});
  ASSERT_EQ(s.Removed, 1) << ::testing::PrintToString(s.Errors);
  ASSERT_FALSE(PathExists(app));
  auto runs = QuarantineRuns();
  ASSERT_EQ(runs.size(), 1u);
  // The copy has another inode than the original, so the item would look changed if the journal
  // knew only the original's identity.
  EXPECT_EQ(runs[0].InPlace, 1) << "the copy's identity is in the journal";
  RestoreSummary r = restore(s.Run, true);
  EXPECT_EQ(r.Restored, 1) << ::testing::PrintToString(r.Errors);
  EXPECT_EQ(TreeSnapshot(app), before);
  EXPECT_FALSE(PathExists(s.QuarantineDir));
}

// What changed in quarantine by hand is reported, never guessed; an item
// put back by hand is no longer part of the run.
TEST_F(RestoreTest, HandMovedOrChangedItemsAreReportedNotGuessed) {
  for (const char* n : {"gone", "changed", "back"}) WriteText(caches + "/" + n, n);
  Summary s = quarantineAll({caches + "/gone", caches + "/changed", caches + "/back"});
  const std::string q = s.QuarantineDir;
  // The new file is made right after the old one is gone, so that a file
  // system which hands out the freed inode again does so here.
  ASSERT_EQ(unlink((q + "/changed").c_str()), 0);
  // The path is the same but the file is not. A reused inode number would make the two look alike,
  // so comparing the inode alone would not tell them apart.
  WriteText(q + "/changed", "another file");
  ASSERT_EQ(unlink((q + "/gone").c_str()), 0);
  ASSERT_EQ(rename((q + "/back").c_str(), (caches + "/back").c_str()), 0);
  for (bool apply : {false, true}) {
    RestoreSummary r = restore(s.Run, apply);
    EXPECT_EQ(r.Restored, 0);
    // Missing covers both the changed and the vanished item. The one put back by hand is in
    // neither the counts nor the list.
    EXPECT_EQ(r.Missing, 2);
    ASSERT_EQ(r.Items.size(), 2u);
    // The order is the reverse of the quarantine order: "back" is skipped, then comes "changed",
    // then "gone".
    EXPECT_EQ(r.Items[0].Status, "changed");
    EXPECT_EQ(r.Items[1].Status, "missing");
  }
  EXPECT_FALSE(PathExists(caches + "/changed"));
  EXPECT_EQ(ReadText(q + "/changed"), "another file");
  EXPECT_EQ(ReadText(caches + "/back"), "back");
  EXPECT_TRUE(QuarantineRuns().empty()) << "nothing of the run is left in place";
}

TEST_F(RestoreTest, NamedPathsAndFolders) {
  for (const char* n : {"x/1", "x/2", "y"}) WriteText(caches + "/" + n, n);
  Summary s = quarantineAll({caches + "/x/1", caches + "/x/2", caches + "/y"});
  struct Row {
    std::vector<std::string> paths;
    RestoreFailure kind;
  };
  // The second row pairs a good path with a relative one. The request is checked as a whole before
  // anything moves, so y must not come back alone.
  for (const Row& row : {Row{{caches + "/nothing"}, RestoreFailure::kNoSuchItem},
                         Row{{caches + "/y", "relative/y"}, RestoreFailure::kNoSuchItem}}) {
    auto r = Restore(s.Run, row.paths, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, row.kind) << r.error().message;
  }
  EXPECT_FALSE(PathExists(caches + "/y")) << "a bad path changes nothing";
  // The folder x was not an item itself; naming it selects the items that lived below it, x/1 and
  // x/2, and leaves y in quarantine.
  EXPECT_EQ(restore(s.Run, true, {caches + "/x"}).Restored, 2);
  EXPECT_EQ(ReadText(caches + "/x/1"), "x/1");
  EXPECT_FALSE(PathExists(caches + "/y"));
  // A trailing slash does not stop the path from matching its item.
  EXPECT_EQ(restore(s.Run, true, {caches + "/y/"}).Restored, 1);
  EXPECT_EQ(ReadText(caches + "/y"), "y");
}

TEST_F(RestoreTest, UnwritableJournalKeepsTheItemInPlace) {
  WriteText(caches + "/a", "a");
  // A plain file where the data folder belongs makes it impossible to create the journal below it.
  WriteText(platform::AppDataDir(), "a file where the data folder belongs");
  // Calls Clean directly, because quarantineAll expects the items to be removed.
  Summary s = Clean({item(caches + "/a")}, kQuarantine, true, {});
  EXPECT_EQ(s.Failed, 1);
  ASSERT_EQ(s.Errors.size(), 1u);
  EXPECT_NE(s.Errors[0].find("quarantine journal: "), std::string::npos) << s.Errors[0];
  // The journal has to be written before the move. If the order were reversed, a failed write
  // would leave a moved item with no record of where it belongs.
  EXPECT_EQ(ReadText(caches + "/a"), "a");
}

TEST_F(RestoreTest, JournalsAreBounded) {
  WriteText(caches + "/a", "a");
  Summary s = quarantineAll({caches + "/a"});  // the newest
  MakeDir(JournalDir());
  // These kMaxJournals + 1 old journals and the real one make two more than the bound, so the two
  // oldest, 000000 and 000001, must go.
  for (size_t i = 0; i < kMaxJournals + 1; i++) {
    char name[64];
    // The zero padding makes name order agree with the order of i, and the early date puts these
    // names before the real run's.
    snprintf(name, sizeof name, "tarvolk-20000101-%06zu", i);
    // Each journal needs its folder, or it would be dropped because the folder is gone and the
    // bound would not be tested.
    MakeDir(home / (std::string(".Trash/") + name));
    WriteText(journalPath(name), "{\"run\":1,\"seq\":0,\"state\":\"begin\"}\n");
  }
  // The old journals hold only a "begin" record and no items, so they are not listed as runs.
  EXPECT_EQ(QuarantineRuns().size(), 1u);
  EXPECT_EQ(util::ListDir(JournalDir())->size(), kMaxJournals);
  EXPECT_TRUE(PathExists(journalPath(util::BaseName(s.QuarantineDir))));
  EXPECT_FALSE(PathExists(journalPath("tarvolk-20000101-000000")));
  EXPECT_FALSE(PathExists(journalPath("tarvolk-20000101-000001")));
  EXPECT_TRUE(PathExists(journalPath("tarvolk-20000101-000002")));
}

// A restore holds the run's folder alone: a clean still filling it (here
// one of the same second, holding the folder) makes it wait, and a restore
// never sees a half-written run.
TEST_F(RestoreTest, RestoreAndCleanOfOneFolderExcludeEachOther) {
  WriteText(caches + "/a", "a");
  WriteText(caches + "/b", "b");
  const std::string planned = quarantineDir(time(nullptr));
  std::string first;
  {
    QuarantineFolder f1(planned);
    ASSERT_TRUE(quarantine(caches + "/a", caches, f1));
    first = f1.RunName();
    QuarantineFolder f2(planned);
    ASSERT_TRUE(quarantine(caches + "/b", caches, f2));
    // Both folder objects are still open here. The refusal comes back at once as kBusy, and a
    // stays in quarantine.
    auto busy = Restore(first, {}, true);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().kind, RestoreFailure::kBusy);
    EXPECT_EQ(restore(first, false).Restored, 1) << "a dry run still tells";
    EXPECT_FALSE(PathExists(caches + "/a"));
  }
  // Works now that the block has closed both folders. Only the first run is restored, so b, moved
  // by the second, stays where it is.
  EXPECT_EQ(restore(first, true).Restored, 1);
  EXPECT_EQ(ReadText(caches + "/a"), "a");
  EXPECT_EQ(ReadText(planned + "/b"), "b");
}

// Restores racing a clean of the same folder, and each other: every item
// is at its place or in quarantine with its record, and moved back once.
TEST_F(RestoreTest, ConcurrentRestoresAndACleanNeverLoseAnItem) {
  constexpr int kItems = 40;
  for (int i = 0; i < kItems; i++) WriteText(caches + "/f" + std::to_string(i), "x");
  const std::string planned = quarantineDir(time(nullptr));
  std::string first;
  {
    QuarantineFolder f1(planned);
    for (int i = 0; i < kItems / 2; i++) {
      ASSERT_TRUE(quarantine(caches + "/f" + std::to_string(i), caches, f1));
    }
    // The name is saved before the block ends; closing f1 there lets the restoring threads get
    // hold of the folder.
    first = f1.RunName();
  }
  // Atomic because both threads add to it. It gathers conflicts, missing items and failures, each
  // of which would mean that a restore saw an item in a half-finished state.
  std::atomic<int> bad{0};
  auto restorer = [&] {
    for (int round = 0; round < 50; round++) {
      auto r = Restore(first, {}, true);
      if (!r) continue;  // busy, or done and the folder gone
      bad += r->Conflicts + r->Missing + r->Failed;
    }
  };
  std::thread t1(restorer), t2(restorer);
  {
    // Uses the same planned folder while the threads may be emptying or removing it, so the clean
    // has to cope with the folder vanishing between its steps.
    QuarantineFolder f2(planned);
    for (int i = kItems / 2; i < kItems; i++) {
      (void)quarantine(caches + "/f" + std::to_string(i), caches, f2);
    }
  }
  // Both threads must finish before bad and the remaining runs are read, since a late restore
  // could still change them.
  t1.join();
  t2.join();
  EXPECT_EQ(bad, 0);
  // Whatever is still in quarantine comes back now, each item once.
  for (const auto& run : QuarantineRuns()) {
    RestoreSummary r = restore(run.Run, true);
    // What the listing calls in place must be exactly what can be restored; a lower count would
    // mean that a record has no matching file.
    EXPECT_EQ(r.Restored, run.InPlace);
  }
  // Covers the items that went to quarantine and came back as well as any the second clean did not
  // manage to move.
  for (int i = 0; i < kItems; i++) {
    EXPECT_EQ(ReadText(caches + "/f" + std::to_string(i)), "x") << i;
  }
  EXPECT_TRUE(QuarantineRuns().empty());
}

}  // namespace
}  // namespace tarvolk::clean
