// End to end: `tarvolk restore` lists and puts back what `tarvolk clean`
// quarantined.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/fs.h"

namespace tarvolk::testing {
namespace {

// Quarantines two cache folders with `clean`, then checks that `restore` lists the run, previews
// it, puts it back and refuses bad requests. Before each test the fixture writes both folders and
// a document outside the caches; after each test it checks that this document is unchanged.
// Nothing can be restored until the helper has cleaned the caches, and the run name it returns is
// what the tests pass on to `restore`.
class RestoreCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(home / "Library/Caches/com.big.app/blob", 2 << 20);
    // Known text instead of mere size, so a test can compare the restored content byte for byte.
    // With the 2 MiB folder above it makes the 3.0 MB seen in the totals.
    WriteText(home / "Library/Caches/com.mid.app/blob", std::string(1 << 20, 'm'));
    WriteText(home / "Documents/canary.txt", "keep");
  }
  void TearDown() override { EXPECT_EQ(ReadText(home / "Documents/canary.txt"), "keep"); }
  // Cleans the caches; the run's name.
  std::string cleanCaches() {
    RunResult r = RunTarvolk({"clean", "--apply", "--cat", "user-caches"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string key = "undo: tarvolk restore ";
    size_t at = r.out.find(key);
    EXPECT_NE(at, std::string::npos) << r.out;
    // Without this return, npos + 22 would wrap round to 21 and the name would be cut from
    // unrelated output.
    if (at == std::string::npos) return "";
    std::string run = r.out.substr(at + key.size());
    // The name ends at the next space; the rest of the undo line is dropped.
    return run.substr(0, run.find(' '));
  }
  TempHome home;
};

TEST_F(RestoreCmd, ListsRunsAndPutsTheLastOneBack) {
  EXPECT_EQ(RunTarvolk({"restore"}).out, "no quarantine runs to restore\n");
  const std::string run = cleanCaches();
  // If the folder were still there, finding it after the restore would prove nothing.
  ASSERT_FALSE(PathExists(home / "Library/Caches/com.mid.app"));

  RunResult list = RunTarvolk({"restore"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find(run + "  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  2 items, 3.0 MB, 2 in place\n    ~/Library/Caches/com.big.app\n"
                          "    ~/Library/Caches/com.mid.app\n"),
            std::string::npos)
      << list.out;
  auto json = nlohmann::json::parse(RunTarvolk({"restore", "--json"}).out);
  ASSERT_EQ(json["runs"].size(), 1u);
  EXPECT_EQ(json["runs"][0]["run"], run);
  EXPECT_EQ(json["runs"][0]["in_place"], 2);

  RunResult dry = RunTarvolk({"restore", "--last"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "");
  // The preview names com.mid.app first, the reverse of the listing above, and its summary has the
  // same counters as the real run.
  EXPECT_EQ(dry.out,
            "DRY RUN — nothing restored. Add --apply to put these items back.\n"
            "  restore       1.0 MB  ~/Library/Caches/com.mid.app\n"
            "  restore       2.0 MB  ~/Library/Caches/com.big.app\n"
            "would restore 2 items, 3.0 MB (0 conflicts, 0 missing, 0 failed)\n");
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.mid.app"));

  RunResult done = RunTarvolk({"restore", run, "--apply"});  // flags after the run count
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "restored 2 items, 3.0 MB (0 conflicts, 0 missing, 0 failed)\n");
  EXPECT_EQ(ReadText(home / "Library/Caches/com.mid.app/blob"), std::string(1 << 20, 'm'));
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.big.app/blob"));
  // A run that has been put back completely is no longer offered.
  EXPECT_EQ(RunTarvolk({"restore"}).out, "no quarantine runs to restore\n");
}

TEST_F(RestoreCmd, NamedPathsConflictsAndJson) {
  const std::string run = cleanCaches();
  // A plain file now sits where the quarantined folder came from, which makes that item a
  // conflict.
  WriteText(home / "Library/Caches/com.big.app", "taken");
  // The path given is the parent of both items, so it selects both: one is restored and one
  // conflicts.
  RunResult r = RunTarvolk({"restore", "--apply", "--json", run, home / "Library/Caches"});
  // A conflict alone does not make the command fail; it shows only in the counts and on stderr.
  EXPECT_EQ(r.status, 0);
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["run"], run);
  EXPECT_EQ(j["applied"], true);
  EXPECT_EQ(j["restored"], 1);
  EXPECT_EQ(j["conflicts"], 1);
  EXPECT_EQ(j["items"].size(), 2u);
  EXPECT_NE(r.err.find("  ! " + (home / "Library/Caches/com.big.app") + ": its place is taken"),
            std::string::npos)
      << r.err;
  // The file in the way wins, even with --apply.
  EXPECT_EQ(ReadText(home / "Library/Caches/com.big.app"), "taken");
}

TEST_F(RestoreCmd, ExitStatuses) {
  const std::string run = cleanCaches();
  struct Row {
    std::vector<std::string> args;
    // 2 is for a command line that is wrong in itself, 1 for a valid request that finds no such
    // run or item, and 0 for help.
    int status;
    // Only the start is compared, since some messages go on with paths or usage text.
    std::string err_start;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{"restore", "--bogus"},                     2, "flag provided but not defined: -bogus\n"},
      {{"restore", "--apply"},                     2, "restore: name a run or give --last\n"},
      {{"restore", run, "relative/path"},          2, "restore: not an absolute path: relative/path\n"},
      {{"restore", "tarvolk-19990101-000000"},     1, "restore: no quarantine run named tarvolk-19990101-000000"},
      {{"restore", run, "--apply", home / "Music"}, 1, "restore: no item of " + run + " at or below "},
      {{"restore", "-h"},                          0, "Usage of restore:\n"},
  };
  // clang-format on
  for (const auto& row : rows) {
    RunResult r = RunTarvolk(row.args);
    EXPECT_EQ(r.status, row.status) << row.args[1];
    EXPECT_TRUE(r.err.starts_with(row.err_start)) << r.err;
  }
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.big.app")) << "no error restored anything";
  // Emptying the Trash also deletes the quarantined run, so --last has nothing left to pick.
  RunResult empty_trash = RunTarvolk({"clean", "--apply", "--shred", "--cat", "trash"});
  EXPECT_EQ(empty_trash.status, 0);
  RunResult last = RunTarvolk({"restore", "--last", "--apply"});
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.err, "restore: no quarantine run to restore\n");
}

}  // namespace
}  // namespace tarvolk::testing
