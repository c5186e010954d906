// End to end: the clean and trash commands through the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/support.h"
#include "util/fs.h"

namespace tarvolk::testing {
namespace {

// Each test starts with two caches of known size and a document that no command may touch.
// TearDown checks the document after every test, so a cleanup that reaches too far fails whichever
// test caused it.
class CleanCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2 << 20 is 2097152 bytes, shown as 2.0 MB; with the 1.0 MB below, the totals come to 3.0 MB.
    WriteFile(home / "Library/Caches/com.big.app/blob", 2 << 20);
    WriteFile(home / "Library/Caches/com.mid.app/blob", 1 << 20);
    WriteText(home / "Documents/canary.txt", "keep");
  }
  void TearDown() override { EXPECT_EQ(ReadText(home / "Documents/canary.txt"), "keep"); }
  // A Trash that is missing or cannot be listed gives an empty list, so tests can ask for empty()
  // without creating it first.
  std::vector<std::string> trashNames() {
    auto names = util::ListDir(home / ".Trash");
    return names ? *names : std::vector<std::string>{};
  }
  TempHome home;
};

TEST_F(CleanCmd, DryRunPrintsTheReportAndChangesNothing) {
  // The default selection and the single category must give the same text: the caches are all
  // there is to find in this home, and --shred changes nothing without --apply.
  for (auto args : {std::vector<std::string>{"clean"},
                    std::vector<std::string>{"clean", "--shred", "--cat", "user-caches"}}) {
    RunResult r = RunTarvolk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "DRY RUN — no files removed. Add --apply to proceed (quarantines into "
              "~/.Trash/tarvolk-*/).\n"
              "\n== User Caches (3.0 MB) ==\n"
              "    2.0 MB  ~/Library/Caches/com.big.app\n"
              "    1.0 MB  ~/Library/Caches/com.mid.app\n"
              "\nTOTAL: 3.0 MB across 2 items\n");
  }
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.big.app/blob"));
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.mid.app/blob"));
  EXPECT_TRUE(trashNames().empty());
}

// Two items with a limit of 1 leave one to be counted in the closing line.
TEST_F(CleanCmd, DryRunLimitCutsTheReport) {
  RunResult r = RunTarvolk({"clean", "--limit", "1"});
  EXPECT_NE(r.out.find("  … 1 more\n"), std::string::npos) << r.out;
}

// --limit shortens only the report: with a limit of 1 both caches are still removed.
TEST_F(CleanCmd, ApplyQuarantinesIntoTheTrash) {
  RunResult r = RunTarvolk({"clean", "--apply", "--cat", "user-caches", "--limit", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto names = trashNames();
  ASSERT_EQ(names.size(), 1u);
  // The name is "tarvolk-" (8 characters), 8 more, a dash at index 16 and 6 more, 23 in all. The
  // size is tested before index 16 is read.
  EXPECT_TRUE(names[0].starts_with("tarvolk-") && names[0].size() == 23 && names[0][16] == '-')
      << names[0];
  const std::string q = home / (".Trash/" + names[0]);
  EXPECT_EQ(r.out,
            "removed 2 items, 3.0 MB freed (0 failed, 0 skipped by safety net)\n"
            "quarantine: " +
                q + " (restore from Finder Trash if needed)\n" + "undo: tarvolk restore " +
                names[0] + " --apply\n");
  EXPECT_TRUE(PathExists(q + "/com.big.app/blob"));
  EXPECT_TRUE(PathExists(q + "/com.mid.app/blob"));
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.big.app"));
}

TEST_F(CleanCmd, ShredDeletesWithAWarning) {
  RunResult r = RunTarvolk({"clean", "--apply", "--shred", "--cat", "user-caches"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "WARNING: --shred deletes permanently. Cross-checked against protected roots.\n"
            "removed 2 items, 3.0 MB freed (0 failed, 0 skipped by safety net)\n");
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.big.app"));
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.mid.app"));
  EXPECT_TRUE(trashNames().empty());
}

// A plain file named .Trash makes creating the quarantine folder fail, so both caches are reported
// as failed and stay where they are. The Metadata folder is counted apart, as the one item the
// safety net skips.
TEST_F(CleanCmd, FailuresGoToStandardErrorAndTheStatusStaysZero) {
  WriteText(home / ".Trash", "a file where the Trash folder should be");
  WriteFile(home / "Library/Caches/Metadata/blob", 1 << 20);
  RunResult r = RunTarvolk({"clean", "--apply", "--cat", "user-caches"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 0 items, 0 B freed (2 failed, 1 skipped by safety net)\n");
  // The same reason is expected for each item, one line per item.
  const std::string why = ": mkdir " + (home / ".Trash") + ": not a directory\n";
  EXPECT_EQ(r.err, "  ! " + (home / "Library/Caches/com.big.app") + why + "  ! " +
                       (home / "Library/Caches/com.mid.app") + why);
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.big.app/blob"));
}

// What is already in the Trash is deleted for good even without --shred, so no quarantine or undo
// line follows. The Trash folder itself must remain.
TEST_F(CleanCmd, ApplyOnTheTrashEmptiesItWithoutAQuarantineLine) {
  WriteFile(home / ".Trash/old.zip", 1 << 20);
  RunResult r = RunTarvolk({"clean", "--apply", "--cat", "trash"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 1 items, 1.0 MB freed (0 failed, 0 skipped by safety net)\n");
  EXPECT_TRUE(PathExists(home / ".Trash"));
  EXPECT_TRUE(trashNames().empty());
}

// A custom rule's folder outside the built-in roots is an extra root.
TEST_F(CleanCmd, CustomRuleFolderIsAdmitted) {
  WriteFile(home / "Movies/old/render.mov", 2 << 20);
  // Lies beside the rule's folder, not in it, and must survive: the rule admits ~/Movies/old and
  // not its parent.
  WriteFile(home / "Movies/keep.mov", 2 << 20);
  WriteText(home / "Library/Application Support/tarvolk/prefs.json",
            R"({"custom": [{"path": "~/Movies/old"}]})");
  RunResult r = RunTarvolk({"clean", "--apply", "--shred", "--cat", "custom"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "WARNING: --shred deletes permanently. Cross-checked against protected roots.\n"
            "removed 1 items, 2.0 MB freed (0 failed, 0 skipped by safety net)\n");
  EXPECT_FALSE(PathExists(home / "Movies/old/render.mov"));
  EXPECT_TRUE(PathExists(home / "Movies/keep.mov"));
}

// Category names are case-sensitive, and one unknown name refuses the whole list: the valid
// "trash" before it is not acted on and nothing is removed.
TEST_F(CleanCmd, UnknownCategoryIsAUsageError) {
  RunResult r = RunTarvolk({"clean", "--apply", "--cat", "trash,Trash"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "unknown category \"Trash\" (see: tarvolk help)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.big.app/blob"));
}

// Uses a home of its own, without the fixture's caches. An empty Trash is first reported as zero
// items, and as null rather than an empty list in JSON.
TEST(TrashCmd, ReportsTheTrashIgnoringExclusions) {
  TempHome home;
  RunResult r = RunTarvolk({"trash"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nTOTAL: 0 B across 0 items\n");
  r = RunTarvolk({"trash", "--json"});
  EXPECT_EQ(r.out, "{\n  \"items\": null\n}\n");

  // 1536 bytes are exactly 1.5 KB. The preferences written next exclude the Trash, yet the command
  // must still report it.
  WriteFile(home / ".Trash/a", 1536);
  WriteText(home / "Library/Application Support/tarvolk/prefs.json",
            R"({"excludes": ["~/.Trash"]})");
  r = RunTarvolk({"trash"});
  EXPECT_EQ(r.out,
            "\n== Trash (1.5 KB) ==\n    1.5 KB  ~/.Trash\n\nTOTAL: 1.5 KB across 1 items\n");
  r = RunTarvolk({"trash", "--json"});
  EXPECT_NE(r.out.find("\"path\": \"" + (home / ".Trash") + "\""), std::string::npos) << r.out;
  EXPECT_TRUE(PathExists(home / ".Trash/a"));
}

}  // namespace
}  // namespace tarvolk::testing
