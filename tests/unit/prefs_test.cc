/*
 * Exercises loading, strictly reading, saving and updating the preferences file, with a temporary
 * home in place for each test. Load is the lenient way in and falls back to defaults field by
 * field, while Read returns an error that names the damage. Update applies a callback to the
 * current record and saves the result, and both it and Save refuse to write over a damaged file.
 * The tests also fix the written text, the permissions, the handling of links and the behaviour
 * when several processes update at once.
 */
#include "prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/support.h"
#include "util/fs.h"

namespace tarvolk::prefs {
namespace {

using testing::ReadText;
using testing::Symlink;
using testing::TempHome;
using testing::WriteText;

// Returns the nine permission bits, or -1 when stat fails, which no real mode can equal. It
// follows links, so a link yields the mode of its target.
int Mode(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(Prefs, MissingFileLoadsDefaultsAndSavesTheMinimalRecord) {
  TempHome home;
  Prefs p = Load();
  EXPECT_EQ(p.Theme, "dark");
  EXPECT_EQ(p.Lang, "zh");
  EXPECT_TRUE(p.Custom.empty());
  EXPECT_TRUE(p.Excludes.empty());
  EXPECT_FALSE(p.Smart.Enabled);
  Save(p);
  // Empty lists and flags that are off are left out, yet theme, lang and smartclean.enabled are
  // written even at their defaults. The text ends without a newline.
  EXPECT_EQ(ReadText(PrefsPath()),
            "{\n  \"theme\": \"dark\",\n  \"lang\": \"zh\",\n  \"smartclean\": {\n"
            "    \"enabled\": false\n  }\n}");
  EXPECT_EQ(Mode(home / "Library/Application Support/tarvolk"), 0700);
  EXPECT_EQ(Mode(PrefsPath()), 0600);
}

TEST(Prefs, LoadNormalisesAndExpands) {
  TempHome home;
  WriteText(PrefsPath(), R"({
    "theme": "blue", "lang": "fr", "unknown": 1,
    "custom": [{"path": "~/Downloads/old/", "min_mb": 5, "min_days": 30},
               {"path": "/tmp/x"}, {"path": "~"}],
    "excludes": ["~/Library/Caches/com.foo", "/abs"],
    "smartclean": {"enabled": true, "interval_hours": 12, "last_result": "ok"}
  })");
  // Unsupported theme and language values fall back to dark and zh. A leading ~/ becomes the home
  // and a trailing slash is dropped, so ~/Downloads/old/ turns into Downloads/old below the home,
  // but a bare ~ is left alone.
  Prefs p = Load();
  EXPECT_EQ(p.Theme, "dark");
  EXPECT_EQ(p.Lang, "zh");
  ASSERT_EQ(p.Custom.size(), 3u);
  EXPECT_EQ(p.Custom[0], (CustomRule{home / "Downloads/old", 5, 30}));
  EXPECT_EQ(p.Custom[1].Path, "/tmp/x");
  EXPECT_EQ(p.Custom[2].Path, "~");
  EXPECT_EQ(p.Excludes, (std::vector<std::string>{home / "Library/Caches/com.foo", "/abs"}));
  EXPECT_TRUE(p.Smart.Enabled);
  EXPECT_EQ(p.Smart.IntervalHours, 12);
  EXPECT_EQ(p.Smart.LastResult, "ok");
}

TEST(Prefs, WrongTypesLeaveOnlyThatFieldAndBadFilesGiveDefaults) {
  TempHome home;
  WriteText(PrefsPath(),
            R"({"theme": 5, "lang": "en", "dev_mode": "yes",
                "smartclean": {"enabled": "true", "interval_hours": 6}})");
  // A field of the wrong type takes its default without dragging its neighbours along: theme 5
  // gives dark, while lang and interval_hours keep their values. The strings "yes" and "true" do
  // not count as booleans.
  Prefs p = Load();
  EXPECT_EQ(p.Theme, "dark");
  EXPECT_EQ(p.Lang, "en");
  EXPECT_FALSE(p.DevMode);
  EXPECT_FALSE(p.Smart.Enabled);
  EXPECT_EQ(p.Smart.IntervalHours, 6);

  for (const char* bad : {"", "{", "[1,2]", "null", "\"x\""}) {
    WriteText(PrefsPath(), bad);
    EXPECT_EQ(Load(), (Prefs{"dark", false, "zh", false, {}, {}, {}})) << bad;
  }
}

TEST(Prefs, RoundTripKeepsEveryFieldInOrder) {
  TempHome home;
  // The braces fill fields by position, so adding or moving a field in Prefs or SmartConfig means
  // revisiting this list.
  Prefs p{"light",
          true,
          "en",
          true,
          {{"/a", 1, 2}},
          {"/x"},
          SmartConfig{true, 24, 500, 100, 200, "清理 <ok> & done", 3000}};
  Save(p);
  EXPECT_EQ(Load(), p);
  std::string text = ReadText(PrefsPath());
  EXPECT_LT(text.find("\"theme\""), text.find("\"perm_prompted\""));
  EXPECT_LT(text.find("\"custom\""), text.find("\"excludes\""));
  // Angle brackets and ampersands are written as Unicode escapes. The equality check above shows
  // that Load turns them back into the original characters.
  EXPECT_NE(text.find("\\u003cok\\u003e \\u0026"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(Prefs, SaveReplacesTheFileWholeAndLeavesNoScratchFiles) {
  TempHome home;
  Prefs p = Load();
  p.Excludes.assign(200, "/a/long/exclusion/path/that/makes/the/file/bigger");
  Save(p);
  p.Excludes.clear();
  Save(p);
  EXPECT_EQ(Load().Excludes.size(), 0u);
  // The lock file may remain after a save; any other name here would be a leftover.
  auto names = util::ListDir(home / "Library/Application Support/tarvolk");
  ASSERT_TRUE(names);
  for (const auto& n : *names) EXPECT_TRUE(n == "prefs.json" || n == "prefs.lock") << n;
}

// A file that exists but cannot be read as a whole is an error that names
// it; nothing replaces it, and Load still reads what it can.
TEST(Prefs, DamagedFilesFailClosed) {
  TempHome home;
  // Each reason is the exact end of the error message and leads to the offending value. Indices
  // count from zero, so the 5 in ["/keep", 5] is excludes[1]. The min_days value 4294967296 is 2
  // to the power 32, which fits 64 bits but not 32.
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"excludes": ["/keep"],})", "it is not valid JSON"},
      {"", "it is not valid JSON"},
      {"[]", "the top level is not an object"},
      {R"({"theme": 5})", R"("theme" is not a text)"},
      {R"({"dev_mode": "yes"})", R"("dev_mode" is not true or false)"},
      {R"({"excludes": "/keep"})", R"("excludes" is not a list)"},
      {R"({"excludes": ["/keep", 5]})", "excludes[1] is not a text"},
      {R"({"custom": {"path": "/x"}})", R"("custom" is not a list)"},
      {R"({"custom": [{"path": "/x"}, 3]})", "custom[1] is not an object"},
      {R"({"custom": [{"path": "/x", "min_mb": 1.5}]})",
       R"(custom[0]."min_mb" is not a 64-bit integer)"},
      {R"({"custom": [{"path": "/x", "min_days": 4294967296}]})",
       R"(custom[0]."min_days" is not a 32-bit integer)"},
      {R"({"smartclean": []})", "smartclean is not an object"},
      {R"({"smartclean": {"last_run": "now"}})",
       R"(smartclean."last_run" is not a 64-bit integer)"},
  };
  for (const auto& c : cases) {
    WriteText(PrefsPath(), c.text);
    auto r = Read();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message,
              "preferences file " + PrefsPath() + " cannot be read: " + c.reason);
    // Shows that Update gives up before it runs the callback, so no change is ever made to a
    // partly read record.
    bool called = false;
    auto u = Update([&](Prefs& p) {
      called = true;
      p.Smart.Enabled = true;
    });
    EXPECT_FALSE(u) << c.text;
    EXPECT_FALSE(called);
    // Load still returns a record for a damaged file, and saving that record would wipe out
    // whatever Load could not read. Save therefore has to refuse by itself, and the comparison
    // below confirms that the text is untouched.
    EXPECT_FALSE(Save(Load())) << c.text;
    EXPECT_EQ(ReadText(PrefsPath()), c.text);
  }
  // Absent keys and null values are fine.
  for (const char* ok : {"{}", R"({"custom": null, "excludes": null, "smartclean": null})",
                         R"({"theme": null, "custom": [{"path": "/x", "min_mb": null}]})"}) {
    WriteText(PrefsPath(), ok);
    auto r = Read();
    ASSERT_TRUE(r) << ok << " " << r.error().message;
    // On an undamaged file the strict and the lenient reader must agree.
    EXPECT_EQ(*r, Load()) << ok;
  }
  // A folder where the file should be cannot be read, or written.
  unlink(PrefsPath().c_str());
  testing::MakeDir(PrefsPath());
  EXPECT_FALSE(Read());
  EXPECT_FALSE(Update([](Prefs&) {}));
  EXPECT_FALSE(Save(Prefs{}));
}

// Rule paths and exclusions are kept in clean form; those that are not
// absolute stay as written and are named.
TEST(Prefs, EntriesAreCleanedAndRelativeOnesNamed) {
  TempHome home;
  WriteText(PrefsPath(), R"({
    "custom": [{"path": "/abs//x/"}, {"path": "~/a/../b/./"}, {"path": "rel/x"}, {"path": "~"}],
    "excludes": ["/abs/x/", "~//Caches/", "Caches/x", "~user/x", ""]
  })");
  // Cleaning merges doubled slashes, drops a trailing one and resolves dot segments: ~/a/../b/./
  // becomes b below the home. Only ~/ stands for the home, so ~user/x keeps its form.
  Prefs p = Read().value();
  std::vector<std::string> rules;
  for (const auto& r : p.Custom) rules.push_back(r.Path);
  EXPECT_EQ(rules, (std::vector<std::string>{"/abs/x", home / "b", "rel/x", "~"}));
  EXPECT_EQ(p.Excludes,
            (std::vector<std::string>{"/abs/x", home / "Caches", "Caches/x", "~user/x", ""}));
  // Rules are named before exclusions, each group in file order. The entries are only reported;
  // they are still present in p.
  EXPECT_EQ(IgnoredEntries(p), (std::vector<std::string>{
                                   "ignoring the custom rule \"rel/x\": not an absolute path",
                                   "ignoring the custom rule \"~\": not an absolute path",
                                   "ignoring the exclusion \"Caches/x\": not an absolute path",
                                   "ignoring the exclusion \"~user/x\": not an absolute path",
                                   "ignoring the exclusion \"\": not an absolute path",
                               }));
}

// Keys this version does not know are named (with the key most likely
// meant) and survive a load-change-save unchanged.
TEST(Prefs, UnknownKeysAreNamedAndKept) {
  TempHome home;
  WriteText(PrefsPath(), R"({"exclude": ["~/keep"], "theme": "light", "Custom": 1,
                             "future": {"x": [1, "two"]}, "smartclean": {"enabled": false}})");
  // A missing letter or a different case is close enough for a suggestion, while "future"
  // resembles no known key and gets none.
  EXPECT_EQ(IgnoredEntries(Read().value()),
            (std::vector<std::string>{
                "ignoring the unknown key \"exclude\" (did you mean \"excludes\"?)",
                "ignoring the unknown key \"Custom\" (did you mean \"custom\"?)",
                "ignoring the unknown key \"future\"",
            }));
  ASSERT_TRUE(Update([](Prefs& p) { p.Smart.Enabled = true; }));
  auto j = nlohmann::json::parse(ReadText(PrefsPath()));
  // The braces make a JSON array holding one string. Its ~ is not expanded, unlike the paths under
  // the known key "excludes".
  EXPECT_EQ(j["exclude"], nlohmann::json({"~/keep"}));
  EXPECT_EQ(j["Custom"], 1);
  EXPECT_EQ(j["future"], nlohmann::json::parse(R"({"x": [1, "two"]})"));
  EXPECT_EQ(j["theme"], "light");
  EXPECT_EQ(j["smartclean"]["enabled"], true);
}

// A preferences file that is a link (kept in a dotfiles folder) is written
// through: the file it leads to is replaced in its own folder, keeping its
// mode, and the link stays. A link that leads nowhere is refused whole.
TEST(Prefs, ALinkedFileIsWrittenThroughTheLink) {
  TempHome home;
  const std::string target = home / "dotfiles/prefs.json";
  WriteText(target, R"({"lang": "en"})");
  // A newly created file gets 0600, so finding 0644 afterwards proves that the mode was taken from
  // the old target.
  chmod(target.c_str(), 0644);
  Symlink(target, PrefsPath());
  ASSERT_TRUE(Update([](Prefs& p) { p.Excludes = {"/keep"}; }));
  struct stat st;
  // lstat examines the link itself; stat would follow it and could not tell a link from a plain
  // file put in its place.
  ASSERT_EQ(lstat(PrefsPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Mode(target), 0644);
  EXPECT_EQ(Load().Excludes, std::vector<std::string>{"/keep"});
  EXPECT_EQ(Load().Lang, "en");
  EXPECT_EQ(util::ListDir(home / "dotfiles").value(), std::vector<std::string>{"prefs.json"});

  unlink(target.c_str());
  // A dangling link is not treated like an absent file, for which Save would write a new one: the
  // update fails, the target is not created and the link stays.
  EXPECT_FALSE(Update([](Prefs& p) { p.Excludes.clear(); }));
  EXPECT_FALSE(testing::PathExists(target));
  ASSERT_EQ(lstat(PrefsPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Concurrent load-change-save cycles from threads and from other processes
// never lose each other's change.
TEST(Prefs, UpdateSerialisesCyclesAcrossThreadsAndProcesses) {
  TempHome home;
  Save(Load());
  // The expected total is (3 + 3) * 20 = 120 increments; one lost update would leave the count
  // lower.
  constexpr int kProcs = 3, kThreads = 3, kEach = 20;
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; i++) {
    // The forks come before this test starts its threads. A child gets only the forking thread, so
    // a lock held by another thread at that moment would never be released in the child.
    pid_t pid = fork();
    if (pid == 0) {
      for (int k = 0; k < kEach; k++) Update([](Prefs& p) { p.Smart.LastFreed++; });
      // _exit skips destructors and exit handlers, so home is destroyed only in the parent, and
      // the child does not go on to run the remaining tests.
      _exit(0);
    }
    kids.push_back(pid);
  }
  {
    // A jthread joins when destroyed, so the end of this block waits for every thread before the
    // final count is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([] {
        for (int k = 0; k < kEach; k++) Update([](Prefs& p) { p.Smart.LastFreed++; });
      });
    }
  }
  for (pid_t pid : kids) {
    int st;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(Load().Smart.LastFreed, (kProcs + kThreads) * kEach);
}

}  // namespace
}  // namespace tarvolk::prefs
