#include "privacy/privacy.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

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
  testing::Symlink("/nonexistent", h("Library/Safari/LastSession.plist"));
  WriteFile(h("Library/Caches/com.apple.Safari/a"), 5);
  WriteFile(h("Library/Caches/com.apple.Safari/sub/b"), 6);
  // Chrome: two profiles, a file at the data folder's top, its cache.
  std::string chrome = h("Library/Application Support/Google/Chrome");
  WriteFile(chrome + "/Profile 1/Cookies", 20);
  WriteFile(chrome + "/Default/Web Data", 30);
  WriteFile(chrome + "/Default/History", 40);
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
  WriteFile(ff + "/abc.default/sessionstore-backups/recovery.jsonlz4", 92);

  struct Want {
    const char* browser;
    const char* kind;
    std::string path;
    int64_t size;
  };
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
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i], (Entry{want[i].browser, want[i].kind, want[i].path, want[i].size})) << i;
  }
  nlohmann::ordered_json j = got[0];
  EXPECT_EQ(j.dump(), "{\"browser\":\"Safari\",\"kind\":\"history\",\"path\":\"" +
                          h("Library/Safari/History.db") + "\",\"size\":100}");
}

TEST(Privacy, CleanableItemsByKindAndDepth) {
  std::vector<Entry> entries;
  for (const auto& k : Kinds()) entries.push_back(Entry{"Arc", k, "/h/" + k, 3});
  auto paths = [](const std::vector<model::Item>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.Path + " " + it.Category);
    return out;
  };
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
  EXPECT_EQ(Kinds(),
            (std::vector<Kind>{"history", "cookies", "formdata", "session", "cache", "passwords"}));
}

TEST(Privacy, BrowserTable) {
  auto b = browsers("/Users/bob");
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[0].name, "Safari");
  EXPECT_EQ(b[0].dataDir, "");
  EXPECT_EQ(b[0].cache, "/Users/bob/Library/Caches/com.apple.Safari");
  EXPECT_EQ(b[6].dataDir, "/Users/bob/Library/Application Support/com.operasoftware.Opera");
  EXPECT_EQ(b[7].name, "Firefox");
  EXPECT_EQ(b[7].running, "firefox");
}

TEST(Privacy, RunningAsksForEachBrowserInTableOrder) {
  TempHome home;
  FakeTools tools;
  tools.AddScript("pgrep",
                  "case \"$3\" in\n"
                  "  firefox) echo '812 /Applications/Firefox.app/Contents/MacOS/firefox';;\n"
                  "  Arc) echo '77 /Applications/Arc.app/Contents/MacOS/Arc';;\n"
                  "  *) exit 1;;\n"
                  "esac");
  EXPECT_EQ(Running(), (std::vector<std::string>{"Arc", "firefox"}));
  std::vector<std::vector<std::string>> want;
  for (const char* n : {"Safari", "Google Chrome", "Microsoft Edge", "Brave Browser", "Chromium",
                        "Arc", "Opera", "firefox"}) {
    want.push_back({"-lx", "--", n});  // the process name exactly: no helper or service
  }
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
  ASSERT_EQ(table.size(), process.size());
  for (const auto& b : table) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(process.contains(b.name));
    const std::string name = process.at(b.name);
    EXPECT_LE(name.size(), 16u);
    FakeTools tools;
    tools.AddScript("pgrep", "[ \"$1\" = -lx ] && [ \"$3\" = '" + name + "' ] || exit 1\necho '9 " +
                                 name + "'");
    EXPECT_EQ(Running(), std::vector<std::string>{name});
  }
}

TEST(Privacy, NoBrowserRunningWhenPgrepFindsNothing) {
  FakeTools tools;
  tools.Add("pgrep", "", 1);
  EXPECT_TRUE(Running().empty());
}

}  // namespace
}  // namespace tarvolk::privacy
