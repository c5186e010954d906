// End to end: what `clean` may remove when the user's settings are hostile,
// damaged or written loosely, and what it says before emptying the Trash.
// Every row checks its canaries byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/support.h"
#include "util/fs.h"
#include "util/path.h"

namespace tarvolk::testing {
namespace {

const char* kPrefs = "Library/Application Support/tarvolk/prefs.json";

std::vector<std::vector<std::string>> BothModes(std::vector<std::string> args) {
  auto shred = args;
  shred.push_back("--shred");
  return {args, shred};
}

// Rules on folders that hold the home: nothing of the home, its neighbour
// or the Trash may go. The home lies two levels inside a temporary folder.
TEST(CleanSafety, RulesOnFoldersHoldingTheHome) {
  struct {
    const char* rule;
  } rows[] = {{"~/.."}, {"~/../.."}, {"~/../../Users/.."}, {"~/./../"}};
  for (const auto& row : rows) {
    for (const auto& args : BothModes({"clean", "--cat", "custom", "--min-size", "0", "--apply"})) {
      TempDir world;
      const std::string home = world / "Users/bob";
      const std::map<std::string, std::string> canaries = {
          {home + "/Documents/thesis.txt", "thesis"},
          {home + "/.Trash/tarvolk-20200101-000000/restore-me", "quarantined"},
          {world / "Users/alice/photo.jpg", "alice"},
          {world / "notes.txt", "top"},
      };
      for (const auto& [p, text] : canaries) WriteText(p, text);
      WriteText(home + "/" + kPrefs,
                std::string(R"({"custom": [{"path": ")") + row.rule + R"("}]})");
      RunResult r = RunTarvolk(args, {{"HOME", home}});
      EXPECT_EQ(r.status, 0) << row.rule << r.err;
      EXPECT_NE(r.out.find("removed 0 items"), std::string::npos) << row.rule << r.out;
      for (const auto& [p, text] : canaries) {
        EXPECT_EQ(PathExists(p) ? ReadText(p) : "<gone>", text) << row.rule << ": " << p;
      }
    }
  }
}

// A preferences file that cannot be read as a whole: read-only commands
// warn, --apply and settings changes refuse naming the file, and the file
// stays byte for byte as it was.
TEST(CleanSafety, BrokenPreferencesFailClosed) {
  const char* damaged[] = {
      R"({"excludes": ["~/Library/Caches/com.keep"],})",    // trailing comma
      R"({"excludes": "~/Library/Caches/com.keep"})",       // not a list
      R"({"excludes": ["~/Library/Caches/com.keep", 5]})",  // an entry not a text
      R"({"excludes": ["~/Library/Caches/com.keep"], "custom": [{"path": 1}]})",
      R"({"excludes": ["~/Library/Caches/com.keep"], "smartclean": {"enabled": "yes"}})",
      R"({"excludes": ["~/Library/Caches/com.keep"], "theme": 5})",
      R"([])",
      "",
  };
  for (const char* text : damaged) {
    TempHome home;
    FakeTools tools;
    tools.Add("notify-send");
    const std::string prefs = home / kPrefs;
    WriteText(prefs, text);
    WriteFile(home / "Library/Caches/com.keep/precious", 2 << 20);
    WriteFile(home / "Library/Caches/com.junk/blob", 2 << 20);
    const std::string named = "preferences file " + prefs + " cannot be read: ";
    struct {
      std::vector<std::string> args;
      int status;
      bool refuses;
    } runs[] = {
        {{"scan", "--cat", "user-caches"}, 0, false},
        {{"clean", "--cat", "user-caches"}, 0, false},
        {{"smartclean"}, 0, false},
        {{"clean", "--cat", "user-caches", "--apply"}, 1, true},
        {{"clean", "--cat", "user-caches", "--apply", "--shred"}, 1, true},
        {{"smartclean", "--on"}, 1, true},
        {{"smartclean", "--trash-mb", "5"}, 1, true},
        {{"smartclean", "--run"}, 1, true},
    };
    for (const auto& run : runs) {
      RunResult r = RunTarvolk(run.args);
      const std::string label = std::string(text) + " / " + run.args[0] + " " + run.args.back();
      EXPECT_EQ(r.status, run.status) << label << "\n" << r.err;
      EXPECT_NE(r.err.find(named), std::string::npos) << label << "\n" << r.err;
      EXPECT_EQ(r.err.starts_with("warning: "), !run.refuses) << label << "\n" << r.err;
      EXPECT_EQ(ReadText(prefs), text) << label;
      EXPECT_TRUE(PathExists(home / "Library/Caches/com.keep/precious")) << label;
      EXPECT_TRUE(PathExists(home / "Library/Caches/com.junk/blob")) << label;
    }
  }
}

// The settings could not be saved (the file is a folder): the command says
// so with a non-zero status instead of showing them as active.
TEST(CleanSafety, SmartcleanReportsSettingsItCouldNotSave) {
  TempHome home;
  MakeDir(home / kPrefs);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"smartclean", "--on"}, {"smartclean", "--interval", "6"}, {"smartclean", "--run"}}) {
    RunResult r = RunTarvolk(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out.find("Smart Cleaning: on"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(home / kPrefs), std::string::npos) << r.err;
  }
}

// Exclusions written loosely still protect what they name, a folder that
// holds an excluded path is kept whole, and a relative one is named and
// ignored.
TEST(CleanSafety, ExclusionsAsWrittenByPeople) {
  struct {
    std::string exclusion;
    std::vector<std::string> kept, gone;
    std::string warning;
  } rows[] = {
      {"~/Library/Caches/com.keep/", {"com.keep"}, {"com.junk"}, ""},
      {"~/Library/Caches//com.keep", {"com.keep"}, {"com.junk"}, ""},
      {"~/Library/Caches/./com.keep", {"com.keep"}, {"com.junk"}, ""},
      {"~/Library/Caches/x/../com.keep", {"com.keep"}, {"com.junk"}, ""},
      {"~/library/caches/COM.KEEP", {"com.keep"}, {"com.junk"}, ""},
      {"~/Library/Caches/com.keep/inner/precious", {"com.keep"}, {"com.junk"}, ""},
      {"Library/Caches/com.keep",
       {},
       {"com.keep", "com.junk"},
       "warning: ignoring the exclusion \"Library/Caches/com.keep\": not an absolute path\n"},
  };
  for (const auto& row : rows) {
    for (const auto& args : BothModes({"clean", "--cat", "user-caches", "--apply"})) {
      TempHome home;
      const std::string caches = home / "Library/Caches" + "/";
      WriteFile(caches + "com.keep/inner/precious", 2 << 20);
      WriteFile(caches + "com.junk/blob", 2 << 20);
      WriteText(home / kPrefs, R"({"excludes": [")" + row.exclusion + R"("]})");
      RunResult r = RunTarvolk(args);
      const std::string label = row.exclusion + " / " + args.back();
      EXPECT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(r.err, row.warning) << label;
      for (const auto& k : row.kept) {
        EXPECT_EQ(ReadText(caches + k + "/inner/precious").size(), 2u << 20) << label << " " << k;
      }
      for (const auto& g : row.gone) EXPECT_FALSE(PathExists(caches + g)) << label << " " << g;
    }
  }
}

// Numbers too large for their field are clamped, never wrapped.
TEST(CleanSafety, FlagArithmetic) {
  TempHome home;
  WriteFile(home / "Library/Caches/com.a/blob", 2 << 20);
  WriteFile(home / "Library/Caches/com.b/blob", 3 << 20);
  WriteFile(home / "Downloads/setup.dmg", 2 << 20, 2);
  struct {
    std::vector<std::string> args;
    std::string want;  // in the output
    std::string not_want;
  } rows[] = {
      {{"scan", "--cat", "user-caches", "--min-size", "9223372036854775807"},
       "TOTAL: 0 B across 0",
       "com.a"},
      {{"scan", "--cat", "user-caches", "--min-size", "17592186044416"},
       "TOTAL: 0 B across 0",
       "com.a"},
      {{"scan", "--cat", "downloads-junk", "--days", "4294967297"}, "across 0 items", "setup"},
      {{"scan", "--cat", "downloads-junk", "--days", "2147483648"}, "across 0 items", "setup"},
      {{"scan", "--cat", "downloads-junk", "--days", "1"}, "setup.dmg", "across 0 items"},
      {{"scan", "--cat", "user-caches", "--limit", "4294967297"}, "com.a", "more"},
      {{"clean", "--cat", "user-caches", "--limit", "4294967297"}, "com.a", "more"},
      {{"clean", "--min-size", "9223372036854775807", "--apply", "--cat", "user-caches"},
       "removed 0 items",
       "com.a"},
      {{"clean", "--min-size", "9223372036854775807", "--apply", "--shred", "--cat", "user-caches"},
       "removed 0 items",
       "com.a"},
  };
  for (const auto& row : rows) {
    RunResult r = RunTarvolk(row.args);
    const std::string label = row.args[0] + " " + row.args[row.args.size() - 1];
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_NE(r.out.find(row.want), std::string::npos) << label << "\n" << r.out;
    EXPECT_EQ(r.out.find(row.not_want), std::string::npos) << label << "\n" << r.out;
    EXPECT_EQ(ReadText(home / "Library/Caches/com.a/blob").size(), 2u << 20) << label;
    EXPECT_EQ(ReadText(home / "Library/Caches/com.b/blob").size(), 3u << 20) << label;
  }
}

// Emptying the Trash is permanent in both modes: the command says how much
// goes and how many earlier quarantine folders are among it, before acting.
TEST(CleanSafety, EmptyingTheTrashIsAnnounced) {
  for (const auto& args : BothModes({"clean", "--cat", "trash", "--apply"})) {
    TempHome home;
    WriteFile(home / ".Trash/old.zip", 1 << 20);
    WriteFile(home / ".Trash/tarvolk-20200101-000000/a", 1 << 20);
    WriteFile(home / ".Trash/tarvolk-20210101-000000-1/b", 1 << 20);
    WriteFile(home / ".Trash/tarvolk-notes.txt", 10);
    RunResult r = RunTarvolk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "notice: emptying the Trash deletes 3.0 MB permanently, including 2 earlier "
              "quarantine folder(s)\n")
        << args.back();
    EXPECT_EQ(util::ListDir(home / ".Trash").value(), std::vector<std::string>{});
  }
  // Nothing is said when the Trash is not emptied.
  TempHome home;
  WriteFile(home / ".Trash/old.zip", 1 << 20);
  EXPECT_EQ(RunTarvolk({"clean", "--cat", "trash"}).err, "");
  EXPECT_EQ(RunTarvolk({"clean", "--cat", "user-caches", "--apply"}).err, "");
}

// Emptying the Trash beside a quarantine folder that another run is still
// filling: the folder stays, and the notice and the freed figure count only
// what goes.
TEST(CleanSafety, AnEmptyingBesideABusyQuarantineCountsOnlyWhatGoes) {
  for (const auto& args : BothModes({"clean", "--cat", "trash", "--apply"})) {
    TempHome home;
    WriteFile(home / ".Trash/old.zip", 1 << 20);
    WriteFile(home / ".Trash/tarvolk-20200101-000000/a", 1 << 20);
    const std::string busy = home / ".Trash/tarvolk-20300101-000000";
    WriteText(busy + "/moved-in", std::string(2 << 20, 'q'));
    // Held as a run holds its folder while it fills it.
    int fd = open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    RunResult r = RunTarvolk(args);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "notice: emptying the Trash deletes 2.0 MB permanently, including 1 earlier "
              "quarantine folder(s)\n")
        << args.back();
    EXPECT_NE(r.out.find("removed 1 items, 2.0 MB freed (0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(util::ListDir(home / ".Trash").value(),
              std::vector<std::string>{"tarvolk-20300101-000000"});
    EXPECT_EQ(ReadText(busy + "/moved-in").size(), 2u << 20);
  }
}

}  // namespace
}  // namespace tarvolk::testing
