/*
 * Checks how browsers' private data is found, which of it may be cleaned, and which browsers are
 * seen running, for both the macOS and the Linux layout. The scan tests fill a temporary home with
 * files of known sizes and compare the entries of Scan in exact order. On Linux those entries then
 * pass through CleanableItems to the clean executor, with ExtraRoots as the folders it may work
 * in. Running is tested against a scripted pgrep, so the results do not depend on the programs
 * open on the machine.
 */
#include "privacy/privacy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "clean/executor.h"
#include "clean/rules.h"
#include "support/support.h"

namespace tarvolk::privacy {
namespace {

using testing::FakeTools;
using testing::TempHome;
using testing::WriteFile;

TEST(Privacy, NothingFoundIsAnEmptyList) {
  TempHome home;
  testing::MakeDir(home / "Library/Application Support");
  EXPECT_TRUE(Scan().empty());
  // An empty result must convert to an empty JSON array and not to null.
  nlohmann::ordered_json j = Scan();
  EXPECT_EQ(j.dump(), "[]");
}

TEST(Privacy, ScanOrderAndSizes) {
  TempHome home;
  auto h = [&](const std::string& rel) { return home / rel; };
  // Safari: files present in a different order than the table; one missing.
  WriteFile(h("Library/Safari/Form Values"), 7);
  WriteFile(h("Library/Cookies/Cookies.binarycookies"), 11);
  WriteFile(h("Library/Safari/History.db"), 100);
  // The target of this link does not exist, yet the entry is still reported, with size 0.
  testing::Symlink("/nonexistent", h("Library/Safari/LastSession.plist"));
  // A cache is one entry whose size sums the files at every depth, here 5 + 6 = 11.
  WriteFile(h("Library/Caches/com.apple.Safari/a"), 5);
  WriteFile(h("Library/Caches/com.apple.Safari/sub/b"), 6);
  // Chrome: two profiles, a file at the data folder's top, its cache.
  std::string chrome = h("Library/Application Support/Google/Chrome");
  // Profile 1 is created before Default, but the entries for Default are expected first, so
  // creation order plays no part.
  WriteFile(chrome + "/Profile 1/Cookies", 20);
  WriteFile(chrome + "/Default/Web Data", 30);
  WriteFile(chrome + "/Default/History", 40);
  // A cache folder inside a profile is an entry of its own, separate from the browser's cache
  // under Library/Caches.
  WriteFile(chrome + "/Default/GPUCache/data_0", 50);
  WriteFile(chrome + "/Default/Login Data", 60);
  WriteFile(chrome + "/Local State", 1);
  WriteFile(chrome + "/History", 1);  // not in a profile
  WriteFile(h("Library/Caches/Google/Chrome/x"), 70);
  // Brave: cache only.
  WriteFile(h("Library/Caches/BraveSoftware/Brave/y"), 80);
  // Firefox: one level below its data folder only.
  std::string ff = h("Library/Application Support/Firefox");
  WriteFile(ff + "/Profiles/abc.default/places.sqlite", 9);  // two levels down
  WriteFile(ff + "/abc.default/places.sqlite", 90);
  WriteFile(ff + "/abc.default/logins.json", 91);
  // The backups folder is reported as a whole, with the size of its contents, and not file by
  // file.
  WriteFile(ff + "/abc.default/sessionstore-backups/recovery.jsonlz4", 92);

  struct Want {
    const char* browser;
    const char* kind;
    std::string path;
    int64_t size;
  };
  // Browsers come in table order. Within Chrome the profiles follow by name, each with its own
  // files together, and the cache shared by all profiles comes last.
  std::vector<Want> want = {
      {"Safari", "history", h("Library/Safari/History.db"), 100},
      {"Safari", "session", h("Library/Safari/LastSession.plist"), 0},
      {"Safari", "cookies", h("Library/Cookies/Cookies.binarycookies"), 11},
      {"Safari", "passwords", h("Library/Safari/Form Values"), 7},
      {"Safari", "cache", h("Library/Caches/com.apple.Safari"), 11},
      {"Google Chrome", "history", chrome + "/Default/History", 40},
      {"Google Chrome", "passwords", chrome + "/Default/Login Data", 60},
      {"Google Chrome", "formdata", chrome + "/Default/Web Data", 30},
      {"Google Chrome", "cache", chrome + "/Default/GPUCache", 50},
      {"Google Chrome", "cookies", chrome + "/Profile 1/Cookies", 20},
      {"Google Chrome", "cache", h("Library/Caches/Google/Chrome"), 70},
      {"Brave", "cache", h("Library/Caches/BraveSoftware/Brave"), 80},
      {"Firefox", "history", ff + "/abc.default/places.sqlite", 90},
      {"Firefox", "passwords", ff + "/abc.default/logins.json", 91},
      {"Firefox", "session", ff + "/abc.default/sessionstore-backups", 92},
  };
  auto got = Scan();
  // This has to be an ASSERT: the loop indexes got by the length of want, so a shorter result
  // would be read past its end.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i], (Entry{want[i].browser, want[i].kind, want[i].path, want[i].size})) << i;
  }
  // ordered_json keeps keys in insertion order, so the comparison fixes the order browser, kind,
  // path, size as well as the values.
  nlohmann::ordered_json j = got[0];
  EXPECT_EQ(j.dump(), "{\"browser\":\"Safari\",\"kind\":\"history\",\"path\":\"" +
                          h("Library/Safari/History.db") + "\",\"size\":100}");
}

TEST(Privacy, CleanableItemsByKindAndDepth) {
  std::vector<Entry> entries;
  // One entry for each kind, in the order of Kinds(), so the results show both what is selected
  // and that the input order is kept.
  for (const auto& k : Kinds()) entries.push_back(Entry{"Arc", k, "/h/" + k, 3});
  auto paths = [](const std::vector<model::Item>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.Path + " " + it.Category);
    return out;
  };
  // The flag sets the depth: false selects only the cache, true adds history, cookies, form data
  // and sessions. Passwords are in the input of both calls and in neither result.
  EXPECT_EQ(paths(CleanableItems(entries, false)),
            (std::vector<std::string>{"/h/cache privacy-cache"}));
  EXPECT_EQ(paths(CleanableItems(entries, true)),
            (std::vector<std::string>{"/h/history privacy-data", "/h/cookies privacy-data",
                                      "/h/formdata privacy-data", "/h/session privacy-data",
                                      "/h/cache privacy-cache"}));
  auto one = CleanableItems({Entry{"Opera", "cache", "/c", 42}}, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (model::Item{"/c", 42, 0, "privacy-cache", "Opera", "high"}));
}

TEST(Privacy, KindsInDisplayOrder) {
  // This is not the order of a scan: within a Chrome profile, for example, Scan reports passwords
  // before form data.
  EXPECT_EQ(Kinds(),
            (std::vector<Kind>{"history", "cookies", "formdata", "session", "cache", "passwords"}));
}

TEST(Privacy, BrowserTable) {
  auto b = browsers("/Users/bob");
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[0].name, "Safari");
  // Safari's data folder is empty because it has no profiles to list; the scan test above finds
  // its files at fixed places under Library.
  EXPECT_EQ(b[0].dataDir, "");
  EXPECT_EQ(b[0].cache, "/Users/bob/Library/Caches/com.apple.Safari");
  EXPECT_EQ(b[6].dataDir, "/Users/bob/Library/Application Support/com.operasoftware.Opera");
  EXPECT_EQ(b[7].name, "Firefox");
  // The running field is the process name handed to pgrep, which for Firefox differs in case from
  // the display name.
  EXPECT_EQ(b[7].running, "firefox");
}

TEST(Privacy, RunningAsksForEachBrowserInTableOrder) {
  TempHome home;
  FakeTools tools;
  // The calls have the form "-lx -- name", so the script picks its answer by the third argument.
  // Exit status 1 is what pgrep gives when nothing matches.
  tools.AddScript("pgrep",
                  "case \"$3\" in\n"
                  "  firefox) echo '812 /Applications/Firefox.app/Contents/MacOS/firefox';;\n"
                  "  Arc) echo '77 /Applications/Arc.app/Contents/MacOS/Arc';;\n"
                  "  *) exit 1;;\n"
                  "esac");
  // The result holds the process names that were asked for, not the paths that pgrep printed.
  EXPECT_EQ(Running(), (std::vector<std::string>{"Arc", "firefox"}));
  std::vector<std::vector<std::string>> want;
  for (const char* n : {"Safari", "Google Chrome", "Microsoft Edge", "Brave Browser", "Chromium",
                        "Arc", "Opera", "firefox"}) {
    want.push_back({"-lx", "--", n});  // the process name exactly: no helper or service
  }
  // Comparing the whole call log also proves that each name is asked once and no other call is
  // made.
  EXPECT_EQ(tools.Calls("pgrep"), want);
}

// Each browser of the table, running alone, is seen running: pgrep -x
// compares the name its main process has on macOS (the program's file name
// inside the bundle, which the system keeps to 16 bytes), and that is not
// always the browser's short name.
TEST(Privacy, EveryBrowserIsSeenRunningByItsProcessName) {
  const std::map<std::string, std::string> process = {
      {"Safari", "Safari"},
      {"Google Chrome", "Google Chrome"},
      {"Microsoft Edge", "Microsoft Edge"},
      {"Brave", "Brave Browser"},
      {"Chromium", "Chromium"},
      {"Arc", "Arc"},
      {"Opera", "Opera"},
      {"Firefox", "firefox"},
  };
  TempHome home;
  const auto table = browsers(home.path());
  // Together with the lookup in the loop, the equal sizes make this test fail when a browser is
  // added to the table but not to the map above.
  ASSERT_EQ(table.size(), process.size());
  for (const auto& b : table) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(process.contains(b.name));
    const std::string name = process.at(b.name);
    EXPECT_LE(name.size(), 16u);
    // Each pass gets a fresh pgrep that knows a single process name, so a wrong name in the table
    // would give an empty list.
    FakeTools tools;
    tools.AddScript("pgrep", "[ \"$1\" = -lx ] && [ \"$3\" = '" + name + "' ] || exit 1\necho '9 " +
                                 name + "'");
    EXPECT_EQ(Running(), std::vector<std::string>{name});
  }
}

TEST(Privacy, NoBrowserRunningWhenPgrepFindsNothing) {
  FakeTools tools;
  // No output with exit status 1 is pgrep's ordinary answer for no match, so the outcome is an
  // empty list and not an error.
  tools.Add("pgrep", "", 1);
  EXPECT_TRUE(Running().empty());
}

using testing::MakeDir;
using testing::PathExists;
using testing::ScopedEnv;
using testing::Symlink;
using testing::WriteText;

// Joins the gtest base class with the shared Linux desktop set-up, which gives the tests below
// their home and the h() path helper.
class LinuxPrivacy : public ::testing::Test, public testing::LinuxDesktop {};

TEST(PrivacyIni, ProfilesNamedInsideTheDataFolderOnly) {
  const std::string dir = "/home/u/.mozilla/firefox";
  // The first case lists b.default before a.default-release, yet the result has them the other way
  // round. Only Path lines in a profile section count: the one under [General] and the one before
  // any section are ignored, and so is the Default of the install section. Profiles/p with and
  // without a trailing slash is one profile, and a carriage return at the line end is dropped.
  struct Case {
    const char* text;
    // Full paths of the accepted profiles. An absolute Path is taken only if it lies inside dir,
    // so /media/disk/profile is refused. A path that climbs out with .., one that is the folder
    // itself, and an empty one are refused too.
    std::vector<std::string> want;
  } cases[] = {
      {"[Profile1]\nName=b\nIsRelative=1\nPath=b.default\n\n[Profile0]\nIsRelative=1\n"
       "Path=a.default-release\nDefault=1\n[General]\nPath=general\n",
       {dir + "/a.default-release", dir + "/b.default"}},
      {"[Install4F96D1932A9F858E]\nDefault=inst\n[Profile0]\nPath=x\r\n", {dir + "/x"}},
      {"[Profile0]\nIsRelative=0\nPath=/home/u/.mozilla/firefox/abs\n", {dir + "/abs"}},
      {"[Profile0]\nIsRelative=0\nPath=/media/disk/profile\n", {}},
      {"[Profile0]\nPath=../../Documents\n[Profile1]\nPath=.\n[Profile2]\nPath=\n", {}},
      {"[Profile0]\nPath=Profiles/p\n[Profile1]\nPath=Profiles/p/\n", {dir + "/Profiles/p"}},
      {"Path=top\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProfilesIni(c.text, dir), c.want) << c.text;
}

TEST_F(LinuxPrivacy, EveryBrowserWhereItsPackagesKeepItsData) {
  // Firefox, native: profiles.ini names one profile; a folder it does not
  // name is not a profile.
  std::string ff = h(".mozilla/firefox");
  WriteText(ff + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
  WriteFile(ff + "/p.default/places.sqlite", 10);
  WriteFile(ff + "/p.default/logins.json", 11);
  // This file never shows up in the expected entries; it is checked again below among those that
  // must survive the clean.
  WriteFile(ff + "/p.default/key4.db", 12);
  WriteFile(ff + "/Crash Reports/places.sqlite", 1);
  WriteFile(h(".cache/mozilla/firefox/p.default/cache2/entries/a"), 13);
  // Firefox, Flatpak without profiles.ini: every entry is tried; Snap.
  std::string fp = h(".var/app/org.mozilla.firefox");
  WriteFile(fp + "/.mozilla/firefox/q.default/cookies.sqlite", 14);
  WriteFile(fp + "/cache/mozilla/firefox/q.default/x", 15);
  std::string snap = h("snap/firefox/common");
  WriteText(snap + "/.mozilla/firefox/profiles.ini", "[Profile0]\nPath=s.default\n");
  WriteFile(snap + "/.mozilla/firefox/s.default/formhistory.sqlite", 16);
  // Chrome, native: the cookies where current releases keep them.
  std::string chrome = h(".config/google-chrome");
  WriteFile(chrome + "/Default/History", 20);
  WriteFile(chrome + "/Default/Network/Cookies", 21);
  WriteFile(chrome + "/Default/Login Data", 22);
  WriteFile(chrome + "/Local State", 1);
  WriteFile(h(".cache/google-chrome/Default/Cache/y"), 23);
  // Chromium, Flatpak; Brave and Edge caches; Vivaldi; Opera's one profile.
  WriteFile(h(".var/app/org.chromium.Chromium/config/chromium/Default/Web Data"), 30);
  WriteFile(h(".cache/BraveSoftware/Brave-Browser/z"), 31);
  WriteFile(h(".cache/microsoft-edge/z"), 32);
  WriteFile(h(".config/vivaldi/Default/Sessions/s"), 33);
  WriteFile(h(".config/opera/History"), 34);
  WriteFile(h(".config/opera/Cookies"), 35);
  // Mac places are not looked at on Linux.
  WriteFile(h("Library/Safari/History.db"), 9);
  WriteFile(h("Library/Application Support/Google/Chrome/Default/History"), 9);

  struct Want {
    const char* browser;
    const char* kind;
    std::string path;
    int64_t size;
  };
  const std::string chromium = h(".var/app/org.chromium.Chromium/config/chromium");
  // All places of one browser come before the next browser: for Firefox native, then Flatpak, then
  // Snap. Each place lists its profile files first and its cache after them, and a place without a
  // cache folder, like the Snap one here, simply adds no cache entry.
  std::vector<Want> want = {
      {"Firefox", "history", ff + "/p.default/places.sqlite", 10},
      {"Firefox", "passwords", ff + "/p.default/logins.json", 11},
      {"Firefox", "cache", h(".cache/mozilla/firefox"), 13},
      {"Firefox", "cookies", fp + "/.mozilla/firefox/q.default/cookies.sqlite", 14},
      {"Firefox", "cache", fp + "/cache/mozilla/firefox", 15},
      {"Firefox", "formdata", snap + "/.mozilla/firefox/s.default/formhistory.sqlite", 16},
      {"Chromium", "formdata", chromium + "/Default/Web Data", 30},
      {"Google Chrome", "history", chrome + "/Default/History", 20},
      {"Google Chrome", "cookies", chrome + "/Default/Network/Cookies", 21},
      {"Google Chrome", "passwords", chrome + "/Default/Login Data", 22},
      {"Google Chrome", "cache", h(".cache/google-chrome"), 23},
      {"Brave", "cache", h(".cache/BraveSoftware/Brave-Browser"), 31},
      {"Microsoft Edge", "cache", h(".cache/microsoft-edge"), 32},
      {"Vivaldi", "session", h(".config/vivaldi/Default/Sessions"), 33},
      {"Opera", "history", h(".config/opera/History"), 34},
      {"Opera", "cookies", h(".config/opera/Cookies"), 35},
  };
  auto got = Scan();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i], (Entry{want[i].browser, want[i].kind, want[i].path, want[i].size})) << i;
  }

  // A deep clean through the executor with the privacy roots takes every
  // entry but the saved passwords, and nothing beside them.
  auto items = CleanableItems(got, true);
  // Two of the 16 entries are saved passwords, Firefox's logins.json and Chrome's Login Data,
  // which leaves 14 items.
  ASSERT_EQ(items.size(), want.size() - 2);
  auto s = clean::Clean(items, clean::kShred, true, ExtraRoots());
  // The three counts together show that every item was really removed and that none was turned
  // down or failed along the way.
  EXPECT_EQ(s.Removed, static_cast<int>(items.size()));
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(s.Skipped, 0);
  for (const auto& it : items) EXPECT_FALSE(PathExists(it.Path)) << it.Path;
  // The .cache folder must outlive the browser caches removed from inside it, and the Safari
  // history, which the Linux scan did not list, must stay as well.
  for (const std::string& kept :
       {ff + "/p.default/logins.json", ff + "/p.default/key4.db", ff + "/profiles.ini",
        chrome + "/Default/Login Data", chrome + "/Local State", h(".cache"),
        h("Library/Safari/History.db")}) {
    EXPECT_TRUE(PathExists(kept)) << kept;
  }
}

TEST_F(LinuxPrivacy, ProfilesFoldersAreNeverCleanedAsWholes) {
  // Only the named files of a profile go: a profile, the profiles folder
  // or what holds it is protected; keys and mail are never cleaned.
  const auto roots = ExtraRoots();
  EXPECT_TRUE(
      clean::CleanableIn(h(".mozilla/firefox/p.default/places.sqlite"), "privacy-data", roots));
  // Each of these is a profiles folder or a parent of one. Accepting it would let a single item
  // take whole profiles away, saved passwords and keys included.
  for (const char* rel : {".mozilla", ".mozilla/firefox", "snap/firefox/common/.mozilla/firefox",
                          ".var/app/org.mozilla.firefox/.mozilla/firefox", ".config", ".var/app"}) {
    EXPECT_FALSE(clean::CleanableIn(h(rel), "privacy-data", roots)) << rel;
  }
  // Lying in the home is not enough: these paths are outside the browsers' folders, so they are
  // refused even under the privacy-data category.
  for (const char* rel : {".themes/x", "Documents/x", ".thunderbird/p/x", ".ssh/id_ed25519"}) {
    EXPECT_FALSE(clean::CleanableIn(h(rel), "privacy-data", roots)) << rel;
  }
  // A profiles folder that is a link leads elsewhere: nothing below it goes.
  MakeDir(h("elsewhere/p.default"));
  WriteFile(h("elsewhere/p.default/places.sqlite"), 5);
  MakeDir(h(".mozilla"));
  // Judged by its text, the path cleaned below is the same one accepted at the top of this test.
  // Only resolving the link reveals that the file really lies in another folder.
  Symlink(h("elsewhere"), h(".mozilla/firefox"));
  auto s = clean::Clean(
      {{h(".mozilla/firefox/p.default/places.sqlite"), 5, 1, "privacy-data", "Firefox", "high"}},
      clean::kShred, true, roots);
  EXPECT_EQ(s.Removed, 0);
  EXPECT_TRUE(PathExists(h("elsewhere/p.default/places.sqlite")));
}

TEST_F(LinuxPrivacy, RunningAsksEachProcessNameOnceInTableOrder) {
  FakeTools tools;
  tools.AddScript("pgrep",
                  "case \"$3\" in\n"
                  "  firefox-esr|msedge|chrome) echo \"42 $3\";;\n"
                  "  *) exit 1;;\n"
                  "esac");
  // The script names msedge before chrome, but the result follows the table. It also holds
  // firefox-esr itself and not the plain browser name.
  EXPECT_EQ(Running(), (std::vector<std::string>{"firefox-esr", "chrome", "msedge"}));
  std::vector<std::vector<std::string>> want;
  // Linux keeps at most 15 characters of a process name, and pgrep -x compares that short form.
  // That is why chromium-browse, exactly 15 long, lacks its last letter: the full 16-letter name
  // would not match.
  for (const char* n : {"firefox", "firefox-esr", "firefox-bin", "chromium", "chromium-browse",
                        "chrome", "brave", "msedge", "vivaldi-bin", "opera"}) {
    EXPECT_LE(std::string(n).size(), 15u) << n;
    want.push_back({"-lx", "--", n});
  }
  EXPECT_EQ(tools.Calls("pgrep"), want);
}

TEST_F(LinuxPrivacy, RootsAreTheBrowsersFoldersOnly) {
  auto roots = ExtraRoots();
  // A sample across native, Flatpak and Snap places, covering data folders as well as caches.
  for (const std::string& r : {h(".mozilla/firefox"), h(".config/google-chrome"),
                               h(".var/app/com.opera.Opera/cache/opera"),
                               h("snap/firefox/common/.cache/mozilla/firefox")}) {
    EXPECT_NE(std::find(roots.begin(), roots.end(), r), roots.end()) << r;
  }
  for (const auto& r : roots) {
    // The slash after the home matters: without it, the home itself or a neighbour that merely
    // starts with the same text would pass.
    EXPECT_TRUE(r.starts_with(home.path() + "/")) << r;
    for (const char* whole : {".config", ".cache", ".var/app", "snap", "Library"}) {
      // Other programs keep their files in these shared folders too, so a root may lie below one
      // of them but must not be one.
      EXPECT_NE(r, h(whole));
    }
  }
  // The Mac's single root below the home.
  ScopedEnv mac("TARVOLK_PLATFORM", "macos");
  // With the platform variable now set to macos, the next call in the same process already gives
  // the Mac answer, so the roots are not fixed at first use.
  EXPECT_EQ(ExtraRoots(), std::vector<std::string>{h("Library")});
}

}  // namespace
}  // namespace tarvolk::privacy
