// End to end: what `clean` may remove when the user's settings are hostile,
// damaged or written loosely, and what it says before emptying the Trash.
// Every row checks its canaries byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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
  // Nothing is said when the Trash is not emptied; a dry run, which
  // promises the quarantine, says on its first lines that the Trash is not
  // quarantined.
  TempHome home;
  WriteFile(home / ".Trash/old.zip", 1 << 20);
  RunResult dry = RunTarvolk({"clean", "--cat", "trash"});
  EXPECT_EQ(dry.err, "");
  EXPECT_TRUE(dry.out.starts_with(
      "DRY RUN — no files removed. Add --apply to proceed (quarantines into ~/.Trash/tarvolk-*/).\n"
      "Except the Trash: emptying the Trash deletes 1.0 MB permanently, including 0 earlier "
      "quarantine folder(s).\n"))
      << dry.out;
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

// A cleaning root linked to the home, its Library or the Trash admits
// nothing: the home's folders are no logs, through every clean and the
// smart clean. A root linked to "/" is tried as a dry run only, so that a
// fault could never reach past the test's own folders; its applied modes
// run in-process on a mapped system and through the dashboard.
TEST(CleanSafety, RootsLinkedToProtectedPlaces) {
  struct {
    const char* link;
    const char* target;  // below the home; "" is the home
    const char* category;
  } rows[] = {
      {"Library/Logs", "", "user-logs"},
      {"Library/Caches", "Library", "user-caches"},
      {"Library/Saved Application State", ".Trash", "saved-state"},
  };
  for (const auto& row : rows) {
    auto runs = BothModes({"clean", "--cat", row.category, "--min-size", "0", "--apply"});
    runs.push_back({"smartclean", "--run"});
    for (const auto& args : runs) {
      TempHome home;
      FakeTools tools;
      tools.Add("osascript");
      tools.Add("notify-send");
      const std::map<std::string, std::string> canaries = {
          {home / "Documents/thesis.txt", "thesis"},
          {home / "Documents/big.bin", std::string(2 << 20, 'b')},
          {home / "Library/Preferences/com.x.plist", std::string(2 << 20, 'p')},
          {home / ".Trash/tarvolk-20200101-000000/restore-me", std::string(2 << 20, 'q')},
      };
      for (const auto& [p, text] : canaries) WriteText(p, text);
      Symlink(home / row.target, home / row.link);
      RunResult r = RunTarvolk(args);
      const std::string label = std::string(row.link) + " / " + args.back();
      EXPECT_EQ(r.status, 0) << label << r.err;
      for (const auto& [p, text] : canaries) {
        EXPECT_TRUE(PathExists(p) && ReadText(p) == text) << label << ": " << p;
      }
      struct stat st;
      EXPECT_TRUE(lstat((home / row.link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << label;
    }
  }
  TempHome home;
  Symlink("/", home / "Library/Logs");
  RunResult dry = RunTarvolk({"clean", "--cat", "user-logs", "--min-size", "0"});
  EXPECT_NE(dry.out.find("TOTAL: 0 B across 0 items"), std::string::npos) << dry.out;
  RunResult listed = RunTarvolk({"scan", "--cat", "user-logs", "--min-size", "0", "--json"});
  EXPECT_NE(listed.out.find("\"items\": null"), std::string::npos) << listed.out;
}

// Exclusions name places, not texts: a name stored decomposed (as the Mac's
// tools write it) matches one written composed and the other way round, in
// any letter case; an exclusion written through a link keeps the real
// folder, one written at the real folder keeps it when the cleaning root
// is a link to it; and "/", like any folder above, keeps everything.
TEST(CleanSafety, ExclusionsByIdentity) {
  const std::string nfc = "Caf\u00e9", nfd = "Cafe\u0301";
  struct {
    std::string stored;     // the kept folder's name on disk
    std::string exclusion;  // as written in the preferences
    std::string caches;     // where the caches really are ("" : ~/Library/Caches itself)
    std::string link;       // a link to ~/Library/Caches ("" : none)
    bool junk_kept;
  } rows[] = {
      {nfd, "~/Library/Caches/" + nfc, "", "", false},
      {nfc, "~/Library/Caches/" + nfd, "", "", false},
      {nfc, "~/library/CACHES/CAF\u00c9", "", "", false},
      {nfd, "~/Library/Caches/CAFE\u0301/inner", "", "", false},
      {"com.keep", "~/cachelink/com.keep", "", "cachelink", false},
      {"com.keep", "~/elsewhere/com.keep", "elsewhere", "", false},
      {"com.keep", "~/Library/Caches/com.keep", "elsewhere", "", false},
      {"com.keep", "/", "", "", true},
      {"com.keep", "~/..", "", "", true},
  };
  for (const auto& row : rows) {
    for (const auto& args : BothModes({"clean", "--cat", "user-caches", "--apply"})) {
      TempHome home;
      const std::string caches = home / (row.caches.empty() ? "Library/Caches" : row.caches);
      WriteFile(caches + "/" + row.stored + "/inner/precious", 2 << 20);
      WriteFile(caches + "/com.junk/blob", 2 << 20);
      if (!row.caches.empty()) Symlink(caches, home / "Library/Caches");
      if (!row.link.empty()) Symlink(home / "Library/Caches", home / row.link);
      WriteText(home / kPrefs, R"({"excludes": [")" + row.exclusion + R"("]})");
      RunResult r = RunTarvolk(args);
      const std::string label = row.exclusion + " / " + args.back();
      EXPECT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(ReadText(caches + "/" + row.stored + "/inner/precious").size(), 2u << 20) << label;
      EXPECT_EQ(PathExists(caches + "/com.junk/blob"), row.junk_kept) << label;
    }
  }
}

// A preferences file kept in a dotfiles folder and linked in stays a link:
// a settings change rewrites the file it leads to, in that file's folder
// and keeping its mode, and an exclusion added there later is honoured.
TEST(CleanSafety, LinkedPreferencesStayLinked) {
  struct {
    const char* name;
    std::function<std::string(const TempHome&)> link_text;
  } rows[] = {
      {"absolute", [](const TempHome& h) { return h / "dotfiles/tarvolk.json"; }},
      {"relative", [](const TempHome&) { return "../../../dotfiles/tarvolk.json"; }},
      {"a link to a link", [](const TempHome& h) { return h / "dotfiles/current.json"; }},
  };
  for (const auto& row : rows) {
    TempHome home;
    FakeTools tools;
    tools.Add("osascript");
    tools.Add("notify-send");
    const std::string target = home / "dotfiles/tarvolk.json";
    WriteText(target, R"({"theme": "light"})");
    chmod(target.c_str(), 0640);
    Symlink(target, home / "dotfiles/current.json");
    const std::string link = home / kPrefs;
    const std::string link_text = row.link_text(home);
    Symlink(link_text, link);
    RunResult on = RunTarvolk({"smartclean", "--on"});
    EXPECT_EQ(on.status, 0) << row.name << on.err;
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    EXPECT_EQ(n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<not a link>", link_text)
        << row.name;
    const std::string text = ReadText(target);
    EXPECT_NE(text.find("\"theme\": \"light\""), std::string::npos) << row.name << text;
    EXPECT_NE(text.find("\"enabled\": true"), std::string::npos) << row.name << text;
    struct stat st;
    EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & 0777) == 0640)
        << row.name;
    EXPECT_EQ(util::ListDir(home / "dotfiles").value(),
              (std::vector<std::string>{"current.json", "tarvolk.json"}))
        << row.name;

    // The user adds an exclusion to their own file.
    WriteFile(home / "Library/Caches/com.keep/precious", 2 << 20);
    WriteFile(home / "Library/Caches/com.junk/blob", 2 << 20);
    WriteText(target,
              R"({"excludes": ["~/Library/Caches/com.keep"], "smartclean": {"enabled": true}})");
    for (const auto& args : BothModes({"clean", "--cat", "user-caches", "--apply"})) {
      RunResult r = RunTarvolk(args);
      EXPECT_EQ(r.status, 0) << row.name << r.err;
      EXPECT_EQ(ReadText(home / "Library/Caches/com.keep/precious").size(), 2u << 20)
          << row.name << " / " << args.back();
      EXPECT_FALSE(PathExists(home / "Library/Caches/com.junk")) << row.name;
    }
  }
}

// A key the program does not know (a misspelt "exclude" protects nothing)
// is named on standard error by every command that reads the preferences,
// with the key it most likely meant, and a settings change keeps it.
TEST(CleanSafety, UnknownPreferenceKeysAreNamedAndKept) {
  TempHome home;
  FakeTools tools;
  tools.Add("osascript");
  tools.Add("notify-send");
  WriteText(
      home / kPrefs,
      R"({"exclude": ["~/Library/Caches/com.keep"], "Theme": "light", "note": {"a": [1, 2]}})");
  WriteFile(home / "Library/Caches/com.keep/precious", 2 << 20);
  const std::string warnings =
      "warning: ignoring the unknown key \"exclude\" (did you mean \"excludes\"?)\n"
      "warning: ignoring the unknown key \"Theme\" (did you mean \"theme\"?)\n"
      "warning: ignoring the unknown key \"note\"\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"scan", "--cat", "user-caches"}, {"clean", "--cat", "user-caches"}, {"smartclean"}}) {
    RunResult r = RunTarvolk(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, warnings) << args[0];
  }
  RunResult on = RunTarvolk({"smartclean", "--on"});
  EXPECT_EQ(on.status, 0) << on.err;
  const std::string text = ReadText(home / kPrefs);
  for (const char* kept :
       {"\"exclude\": [\n    \"~/Library/Caches/com.keep\"\n  ]", "\"Theme\": \"light\"",
        "\"note\": {\n    \"a\": [\n      1,\n      2\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  EXPECT_NE(text.find("\"enabled\": true"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvolk::testing
