// End-to-end: `tarvolk privacy` on a temporary home with browser data.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/fs.h"
#include "util/path.h"

namespace tarvolk::testing {
namespace {

// Runs the `privacy` command on made-up home folders and pins down its exit status, its exact text
// and what is left on disk. A fixture plants browser files of known sizes, a fake pgrep decides
// which browsers seem to run, and each test then starts the command and compares stdout and stderr
// separately. Two helpers serve the tests that apply the clean: one lists which planted paths
// survive, the other takes the quarantine folder out of the output. The last test repeats the
// report and the deep clean with Linux paths and the XDG Trash.
const char* kDryRun =
    "\nDRY RUN — add --apply to remove cache files (add --deep for history/cookies).\n";
const char* kHeader = "Privacy: browser data found (passwords are reported but never removed):\n";

// Safari and Chrome data of every kind, with sizes that show the sums.
struct BrowserHome {
  TempHome home;
  FakeTools tools;
  std::string chrome = home / "Library/Application Support/Google/Chrome";
  std::string ff = home / "Library/Application Support/Firefox";
  BrowserHome() {
    // Status 1 with no output is pgrep's answer when no process matches, so no browser seems to
    // run until a test replaces this script. Without it the result would depend on what runs on
    // the host.
    tools.Add("pgrep", "", 1);
    WriteFile(home / "Library/Safari/History.db", 1024);
    // Reported under passwords, not formdata, so even a deep clean has to leave it.
    WriteFile(home / "Library/Safari/Form Values", 10);
    WriteFile(home / "Library/Caches/com.apple.Safari/c", 2048);
    WriteFile(chrome + "/Default/History", 512);
    // A second profile of the same browser: the report adds both History files into one line, 512
    // + 512 = 1.0 KB, but still counts two entries.
    WriteFile(chrome + "/Profile 1/History", 512);
    WriteFile(chrome + "/Default/Cookies", 300);
    WriteFile(chrome + "/Default/Web Data", 40);
    WriteFile(chrome + "/Default/Login Data", 20);
    WriteFile(chrome + "/Default/Sessions/s1", 30);
    // 3 MiB, far larger than everything else together, so totals that include it print as 3.0 MB
    // with or without the small files.
    WriteFile(home / "Library/Caches/Google/Chrome/big", 3 << 20);
    WriteFile(ff + "/p.default/cookies.sqlite", 100);
  }
};

TEST(PrivacyCommand, NothingFound) {
  TempHome home;
  FakeTools tools;
  tools.Add("pgrep", "", 1);
  auto r = RunTarvolk({"privacy"});
  EXPECT_EQ(r.status, 0);
  // The header and the dry-run hint are printed even when there is nothing to list between them.
  EXPECT_EQ(r.out, std::string(kHeader) + kDryRun);
  EXPECT_EQ(r.err, "");
  r = RunTarvolk({"privacy", "--json"});
  // With no data the list is an empty array, not null, and the key is still there.
  EXPECT_EQ(r.out, "{\n  \"entries\": []\n}\n");
}

TEST(PrivacyCommand, DryRunReportByKind) {
  BrowserHome b;
  auto r = RunTarvolk({"privacy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Groups come in a fixed order of kinds, with one line per browser inside each. The count is of
  // paths, not of lines: history has 3 entries on 2 lines, 1024 + 512 + 512 = 2.0 KB.
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "\n== history: 3 entries, 2.0 KB ==\n"
                       "    1.0 KB  Safari\n"
                       "    1.0 KB  Google Chrome\n"
                       "\n== cookies: 2 entries, 400 B ==\n"
                       "     300 B  Google Chrome\n"
                       "     100 B  Firefox\n"
                       "\n== formdata: 1 entries, 40 B ==\n"
                       "      40 B  Google Chrome\n"
                       "\n== session: 1 entries, 30 B ==\n"
                       "      30 B  Google Chrome\n"
                       "\n== cache: 2 entries, 3.0 MB ==\n"
                       "    2.0 KB  Safari\n"
                       "    3.0 MB  Google Chrome\n"
                       "\n== passwords: 2 entries, 30 B ==\n"
                       "      10 B  Safari\n"
                       "      20 B  Google Chrome\n" +
                       kDryRun);
  // Nothing removed.
  EXPECT_TRUE(PathExists(b.home / "Library/Caches/Google/Chrome/big"));
  // A dry run must not even create the Trash folder.
  EXPECT_FALSE(PathExists(b.home / ".Trash"));
}

TEST(PrivacyCommand, RunningBrowsersAreAWarningOnStderr) {
  // The fixture installs a silent pgrep first, so the script has to be added after it. Brave has
  // no data in this home and is still named: the warning depends on the process alone.
  BrowserHome b;
  // pgrep -lx -- NAME: the browser's process name is the third argument.
  b.tools.AddScript("pgrep",
                    "case \"$3\" in\n"
                    "  Safari) echo '10 /Applications/Safari.app/Contents/MacOS/Safari';;\n"
                    "  firefox) echo '11 /Applications/Firefox.app/Contents/MacOS/firefox';;\n"
                    "  'Brave Browser') echo '12 /Applications/Brave Browser.app/Contents/MacOS/"
                    "Brave Browser';;\n"
                    "  *) exit 1;;\n"
                    "esac");
  auto r = RunTarvolk({"privacy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "WARNING: these browsers are running (quit them before --apply): [Safari Brave Browser "
            "firefox]\n");
  // The warning must not leak into stdout, which still begins and ends as in a quiet run.
  EXPECT_TRUE(r.out.starts_with(kHeader));
  EXPECT_TRUE(r.out.ends_with(kDryRun));
}

TEST(PrivacyCommand, JSONIsOnlyTheEntries) {
  BrowserHome b;
  // This script claims a match for whatever name it is asked, so a process check made in JSON mode
  // would show up as a warning.
  b.tools.AddScript("pgrep", "echo '10 Safari'");
  auto r = RunTarvolk({"privacy", "--json", "--deep"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(b.tools.Calls("pgrep").empty());
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 1u);
  // 3 history, 2 cookies, 1 formdata, 1 session, 2 cache and 2 passwords make 11. The assertion
  // stops the test before a missing element is indexed.
  ASSERT_EQ(j["entries"].size(), 11u);
  EXPECT_EQ(j["entries"][0],
            nlohmann::json::parse("{\"browser\":\"Safari\",\"kind\":\"history\",\"path\":\"" +
                                  (b.home / "Library/Safari/History.db") + "\",\"size\":1024}"));
  // Comparing parsed values ignores layout and key order, so the raw text is checked too:
  // two-space indents, with the browser key first.
  EXPECT_TRUE(r.out.starts_with("{\n  \"entries\": [\n    {\n      \"browser\": \"Safari\",\n"));
}

// Which of the fixture's files are still in place.
std::vector<std::string> Remaining(const BrowserHome& b) {
  std::vector<std::string> out;
  // The order is fixed so that callers can compare the whole result with a literal list. For the
  // caches and Sessions the folder is tested, not the file in it, so an emptied folder left behind
  // would count as remaining.
  for (const auto& p : {b.home / "Library/Safari/History.db", b.home / "Library/Safari/Form Values",
                        b.home / "Library/Caches/com.apple.Safari", b.chrome + "/Default/History",
                        b.chrome + "/Profile 1/History", b.chrome + "/Default/Cookies",
                        b.chrome + "/Default/Web Data", b.chrome + "/Default/Login Data",
                        b.chrome + "/Default/Sessions", b.home / "Library/Caches/Google/Chrome",
                        b.ff + "/p.default/cookies.sqlite"}) {
    // Only the last path component is kept, so the History files of the two Chrome profiles look
    // the same in the result.
    if (PathExists(p)) out.push_back(util::BaseName(p));
  }
  return out;
}

// The run's quarantine folder from the summary line, checked to be in the
// home's Trash.
std::string QuarantineLine(const RunResult& r, const BrowserHome& b) {
  std::string key = "quarantine: ";
  size_t at = r.out.find(key);
  // A missing line gives an empty string and no failure, so callers that expect a quarantine also
  // check the summary text themselves.
  if (at == std::string::npos) return "";
  std::string dir = r.out.substr(at + key.size());
  // Cuts at the end of the line; if there is no newline, find gives npos and substr keeps the
  // rest.
  dir = dir.substr(0, dir.find('\n'));
  EXPECT_TRUE(dir.starts_with(b.home / ".Trash/tarvolk-")) << dir;
  return dir;
}

TEST(PrivacyCommand, ApplyRemovesOnlyCachesWithoutDeep) {
  BrowserHome b;
  auto r = RunTarvolk({"privacy", "--apply"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Starts with the last report line, which proves that the summary follows it directly with no
  // hint in between.
  std::string report_end =
      "      20 B  Google Chrome\nremoved 2 items, 3.0 MB freed (0 failed)\nquarantine: ";
  EXPECT_NE(r.out.find(report_end), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DRY RUN"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n"));
  std::string q = QuarantineLine(r, b);
  // Of the 11 planted paths only the two cache folders are gone.
  EXPECT_EQ(Remaining(b),
            (std::vector<std::string>{"History.db", "Form Values", "History", "History", "Cookies",
                                      "Web Data", "Login Data", "Sessions", "cookies.sqlite"}));
  auto moved = util::ListDir(q);
  ASSERT_TRUE(moved.has_value());
  // Each removed folder is one entry at the top of the quarantine.
  EXPECT_EQ(moved->size(), 2u);
}

TEST(PrivacyCommand, ApplyDeepKeepsOnlyPasswords) {
  BrowserHome b;
  // A running browser is only a warning; --json is ignored with --apply.
  b.tools.AddScript("pgrep", "[ \"$3\" = Safari ] && echo '10 Safari' || exit 1");
  auto r = RunTarvolk({"privacy", "--apply", "--deep", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "WARNING: these browsers are running (quit them before --apply): [Safari]\n");
  EXPECT_TRUE(r.out.starts_with(kHeader)) << r.out;
  // All 11 entries less the 2 password files give 9. The plain-text summary also shows that --json
  // had no effect.
  EXPECT_NE(r.out.find("\nremoved 9 items, 3.0 MB freed (0 failed)\nquarantine: "),
            std::string::npos)
      << r.out;
  // Called only for its check that the folder lies in the Trash.
  QuarantineLine(r, b);
  EXPECT_EQ(Remaining(b), (std::vector<std::string>{"Form Values", "Login Data"}));
}

TEST(PrivacyCommand, ShredDeletesWithoutQuarantine) {
  BrowserHome b;
  auto r = RunTarvolk({"privacy", "--apply", "--shred"});
  EXPECT_EQ(r.status, 0);
  // The output has to end with the summary, where the other apply runs go on with a quarantine
  // line.
  EXPECT_TRUE(
      r.out.ends_with("      20 B  Google Chrome\nremoved 2 items, 3.0 MB freed (0 failed)\n"))
      << r.out;
  EXPECT_EQ(r.out.find("quarantine:"), std::string::npos);
  EXPECT_EQ(Remaining(b).size(), 9u);
  auto trash = util::ListDir(b.home / ".Trash");
  // Either outcome is fine: no Trash folder to list, or an empty one.
  EXPECT_TRUE(!trash.has_value() || trash->empty());
}

// A Linux desktop's home: Chrome and Firefox data, the deep clean goes
// into the quarantine in the XDG Trash, saved passwords stay; a running
// browser is named by its Linux process name.
TEST(PrivacyCommand, LinuxDesktop) {
  TempHome home;
  FakeTools tools;
  tools.AddScript("pgrep", "[ \"$3\" = firefox-esr ] && echo '7 firefox-esr' || exit 1");
  // The platform and all XDG folders are set explicitly and lie below the temporary home, so the
  // host's own settings play no part.
  const std::map<std::string, std::string> env = {{"TARVOLK_PLATFORM", "linux"},
                                                  {"XDG_CACHE_HOME", home / ".cache"},
                                                  {"XDG_CONFIG_HOME", home / ".config"},
                                                  {"XDG_DATA_HOME", home / ".local/share"},
                                                  {"XDG_STATE_HOME", home / ".local/state"}};
  const std::string ff = home / ".mozilla/firefox";
  // IsRelative=1 makes Path relative to the folder of profiles.ini, which leads to the
  // p.default-release folder filled below.
  WriteText(ff + "/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p.default-release\n");
  WriteFile(ff + "/p.default-release/places.sqlite", 1024);
  WriteFile(ff + "/p.default-release/logins.json", 10);
  WriteFile(home / ".config/google-chrome/Default/Network/Cookies", 300);
  WriteFile(home / ".cache/google-chrome/Default/Cache/data", 2048);
  auto r = RunTarvolk({"privacy"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "WARNING: these browsers are running (quit them before --apply): [firefox-esr]\n");
  // Kinds without entries, here formdata and session, get no heading at all.
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "\n== history: 1 entries, 1.0 KB ==\n"
                       "    1.0 KB  Firefox\n"
                       "\n== cookies: 1 entries, 300 B ==\n"
                       "     300 B  Google Chrome\n"
                       "\n== cache: 1 entries, 2.0 KB ==\n"
                       "    2.0 KB  Google Chrome\n"
                       "\n== passwords: 1 entries, 10 B ==\n"
                       "      10 B  Firefox\n" +
                       kDryRun);

  // Replaces the script above, so the second run must print no warning.
  tools.Add("pgrep", "", 1);
  r = RunTarvolk({"privacy", "--apply", "--deep"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // 1024 + 300 + 2048 = 3372 bytes, shown as 3.3 KB. The line names the Trash itself, with no
  // folder for the run below it.
  EXPECT_NE(r.out.find("\nremoved 3 items, 3.3 KB freed (0 failed)\nquarantine: " +
                       (home / ".local/share/Trash") + "\n"),
            std::string::npos)
      << r.out;
  // The XDG Trash keeps a .trashinfo file for each item, recording where it came from.
  EXPECT_TRUE(PathExists(home / ".local/share/Trash/info/places.sqlite.trashinfo")) << r.out;
  EXPECT_FALSE(PathExists(ff + "/p.default-release/places.sqlite"));
  // The browser's whole cache folder goes, while under .config only the cookie file is taken.
  EXPECT_FALSE(PathExists(home / ".cache/google-chrome"));
  EXPECT_FALSE(PathExists(home / ".config/google-chrome/Default/Network/Cookies"));
  EXPECT_TRUE(PathExists(ff + "/p.default-release/logins.json"));
  EXPECT_TRUE(PathExists(ff + "/profiles.ini"));
}

}  // namespace
}  // namespace tarvolk::testing
