// End-to-end tests of dispatch, the usage text and the scan command.
#include <gtest/gtest.h>

#include "cli/commands.h"
#include "support/support.h"

namespace tarvolk {
namespace {

using testing::RunTarvolk;
using testing::TempHome;
using testing::WriteFile;
using testing::WriteText;

// Sizes are binary: 3 * kMiB is 3145728 bytes, which the text output prints as "3.0 MB" and the
// JSON output as the plain number.
constexpr int64_t kMiB = 1 << 20;

TEST(Cli, VersionAndHelp) {
  for (const char* w : {"version", "--version", "-v"}) {
    auto r = RunTarvolk({w});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarvolk 1.2.0\n");
  }
  for (const char* w : {"help", "--help", "-h"}) {
    auto r = RunTarvolk({w});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, cli::UsageText());
    EXPECT_EQ(r.err, "");
  }
  std::string usage = cli::UsageText();
  EXPECT_NE(usage.find("\n\nUsage:\n  tarvolk                          Smart scan"),
            std::string::npos);
  // Checking the end separately pins the closing blank line; the search above fixes only the start
  // of the usage section, so command descriptions in between can change freely.
  EXPECT_TRUE(usage.ends_with("  * SIP-protected paths are never touched.\n\n"));
}

TEST(Cli, UnknownCommandsExitWithStatus2) {
  // A flag without a command is not taken as a scan, and "Scan" shows that command names are
  // matched with their letter case.
  for (const char* w : {"--json", "Scan", "bogus"}) {
    auto r = RunTarvolk({w});
    EXPECT_EQ(r.status, 2) << w;
    // The complaint goes to standard error while the usage text still goes to standard output, so
    // both streams are compared in full.
    EXPECT_EQ(r.err, std::string("unknown command: ") + w + "\n\n");
    EXPECT_EQ(r.out, cli::UsageText());
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts from its own home
// with these five files and may change it without affecting the others. The expected totals below
// are sums of these sizes; changing one means recomputing them.
class ScanCli : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(home_ / "Library/Caches/com.big/a", 3 * kMiB);
    // At 100 bytes this falls below the default minimum size, so the smart scan leaves it out and
    // it appears only with --min-size=0.
    WriteFile(home_ / "Library/Caches/com.tiny/a", 100);
    WriteFile(home_ / "Library/Logs/app.log", 2 * kMiB);
    WriteFile(home_ / ".Trash/old.zip", 2 * kMiB);
    // This folder matches both the user caches and the developer category, which gives the total a
    // duplicate to handle. At exactly 1 MiB it also shows that the default minimum lets such an
    // item through.
    WriteFile(home_ / "Library/Caches/go-build/obj", kMiB);
  }
  TempHome home_;
};

TEST_F(ScanCli, NoArgumentsIsTheSmartScan) {
  auto bare = RunTarvolk({});
  auto scan = RunTarvolk({"scan"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, scan.out);
  EXPECT_EQ(bare.err, "");
  // The four headings add up to 4 + 2 + 1 + 2 = 9 MB, but the total is 8 because the bytes of
  // go-build count once. The item count is one of rows, so go-build makes up two of the 5.
  EXPECT_EQ(bare.out,
            "tarvolk smart scan (read-only) — rerun with `tarvolk clean --apply` to remove\n"
            "\n== User Caches (4.0 MB) ==\n"
            "    3.0 MB  ~/Library/Caches/com.big\n"
            "    1.0 MB  ~/Library/Caches/go-build\n"
            "\n== User Logs (2.0 MB) ==\n"
            "    2.0 MB  ~/Library/Logs/app.log\n"
            "\n== Developer Junk (1.0 MB) ==\n"
            "    1.0 MB  ~/Library/Caches/go-build  — Go build cache\n"
            "\n== Trash (2.0 MB) ==\n"
            "    2.0 MB  ~/.Trash\n"
            // go-build is listed twice, its bytes counted once.
            "\nTOTAL: 8.0 MB across 5 items\n");
}

TEST_F(ScanCli, JsonCategoriesMinimumAndLimit) {
  // The category list is trimmed and its blank element skipped. Naming trash first does not move
  // it: the output keeps the scan's own category order, with the larger items first inside
  // user-caches. The two flag spellings, with a space and with "=", are both exercised.
  auto r = RunTarvolk({"scan", "--cat", " trash, , user-caches ", "--min-size=0", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n  \"items\": [\n"
            "    {\n      \"path\": \"" +
                (home_ / "Library/Caches/com.big") +
                "\",\n      \"size\": 3145728,\n      \"files\": 1,\n"
                "      \"category\": \"user-caches\"\n    },\n"
                "    {\n      \"path\": \"" +
                (home_ / "Library/Caches/go-build") +
                "\",\n      \"size\": 1048576,\n      \"files\": 1,\n"
                "      \"category\": \"user-caches\"\n    },\n"
                "    {\n      \"path\": \"" +
                (home_ / "Library/Caches/com.tiny") +
                "\",\n      \"size\": 100,\n      \"files\": 1,\n"
                "      \"category\": \"user-caches\"\n    },\n"
                "    {\n      \"path\": \"" +
                (home_ / ".Trash") +
                "\",\n      \"size\": 2097152,\n      \"files\": 1,\n"
                "      \"category\": \"trash\",\n      \"confidence\": \"high\"\n    }\n"
                "  ]\n}\n");

  auto limited = RunTarvolk({"scan", "--limit", "2"});
  // With two of five rows listed, 3 remain. The 4.0 MB is the sum of the listed rows, com.big (3)
  // and go-build (1), while the item count still covers all 5.
  EXPECT_NE(limited.out.find("  … 3 more\n\nTOTAL: 4.0 MB across 5 items\n"), std::string::npos);
}

// The category is valid but the fixture creates nothing for it, so this is an empty result and not
// an error: status 0, and null where an empty array might be expected.
TEST_F(ScanCli, NothingFoundIsNullInJson) {
  auto r = RunTarvolk({"scan", "--cat", "ios-backups", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"items\": null\n}\n");
  auto text = RunTarvolk({"scan", "--cat", "ios-backups"});
  EXPECT_TRUE(text.out.ends_with("\nTOTAL: 0 B across 0 items\n"));
}

TEST_F(ScanCli, BadInputExitsWithStatus2AndChangesNothing) {
  // err_start is only a prefix because a flag error is followed by the flag list. The first case
  // shows that one wrong name rejects the whole list even when another is valid, and the last that
  // asking for help prints to the same stream but exits with 0.
  struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"scan", "--cat", "trash,Trash"}, 2, "unknown category \"Trash\" (see: tarvolk help)\n"},
      {{"scan", "--cat", "caches"}, 2, "unknown category \"caches\" (see: tarvolk help)\n"},
      {{"scan", "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of scan:\n"},
      {{"scan", "--min-size", "x"}, 2, "invalid value \"x\" for flag -min-size: parse error\n"},
      {{"scan", "-h"}, 0, "Usage of scan:\n  -cat string\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTarvolk(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(testing::PathExists(home_ / ".Trash/old.zip"));
}

TEST_F(ScanCli, PreferencesExclusionsApply) {
  // The exclusion is written with "~", so it matches only if the tilde is expanded to the home
  // folder. Finding go-build afterwards proves that the scan ran and dropped just the excluded
  // folder.
  WriteText(home_ / "Library/Application Support/tarvolk/prefs.json",
            R"({"excludes": ["~/Library/Caches/com.big"]})");
  auto r = RunTarvolk({"scan", "--cat", "user-caches"});
  EXPECT_EQ(r.out.find("com.big"), std::string::npos);
  EXPECT_NE(r.out.find("go-build"), std::string::npos);
}

TEST_F(ScanCli, ProgressOnlyOnATerminal) {
  // The pseudo-terminal comes from script(1), so without that tool there is nothing to test
  // against.
  if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // Not a terminal: standard error stays empty.
  EXPECT_EQ(RunTarvolk({"scan"}).err, "");
  // Under a pseudo-terminal (standard output redirected to a file) the
  // status line is drawn and cleared on standard error only.
  testing::TempDir t;
  // The inner redirection sits within the single quotes, so it applies to the scan alone: its
  // standard output goes to "out" and its standard error stays on the pseudo-terminal, which
  // script records in "tty". The outer redirections silence script itself. Its -e option passes on
  // the exit status of the scan, so the assertion below catches a failed scan too.
  std::string cmd = std::string("script -qec '") + TARVOLK_BINARY + " scan >" + (t / "out") + "' " +
                    (t / "tty") + " >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string tty = testing::ReadText(t / "tty");
  EXPECT_NE(tty.find("scanning"), std::string::npos);
  // A carriage return followed by the escape sequence that erases to the end of the line: this is
  // how the status line is removed.
  EXPECT_NE(tty.find("\r\033[K"), std::string::npos);
  EXPECT_EQ(testing::ReadText(t / "out"), RunTarvolk({"scan"}).out);
}

// The layout decides the categories a scan knows; a layout name that is
// neither system's stops every command before it runs.
TEST(Cli, CategoriesFollowTheLayout) {
  TempHome home;
  auto r = RunTarvolk({"scan", "--cat", "ios-backups"}, {{"TARVOLK_PLATFORM", "linux"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "unknown category \"ios-backups\" (see: tarvolk help)\n");
  r = RunTarvolk({"help"}, {{"TARVOLK_PLATFORM", "linux"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(
      r.out.find("Categories: user-caches, system-caches, user-logs, system-logs, developer,\n"
                 "             trash, downloads-junk, app-leftovers, startup-items, custom\n"),
      std::string::npos);
  // The same category is accepted once the override is gone, so the refusal above came from the
  // layout and not from the name.
  r = RunTarvolk({"scan", "--cat", "ios-backups"});
  EXPECT_EQ(r.status, 0);
  // The version command needs no categories, which makes it a good witness that the layout is
  // checked before dispatch.
  r = RunTarvolk({"version"}, {{"TARVOLK_PLATFORM", "windows"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "TARVOLK_PLATFORM must be macos or linux, not \"windows\"\n");
}

}  // namespace
}  // namespace tarvolk
