/*
 * Checks the search for data that removed applications left behind, from its name rules up to
 * whole scans. An entry is reported when it is neither the system's nor matched by an installed
 * application's keys, and the form of its name sets the confidence. The rules are tested first on
 * plain names, then together on files in a temporary home. The order of leftoverLocations matters
 * twice: results come out in it, and the last test replaces two locations by index.
 */
#include "scan/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scan/scan.h"
#include "support/support.h"

namespace tarvolk::scan {
namespace {

using model::Item;
using testing::TempDir;
using testing::TempHome;

// Names match whole and in any letter case, "com.apple" also inside a longer name, and a bare UUID
// counts as the system's. A team prefix is taken off first: prefixes of 8 and 10 upper-case
// characters are accepted, one of 15 is not.
TEST(IsSystemEntry, OperatingSystemNames) {
  struct {
    const char* name;
    bool want;
  } cases[] = {
      {"Knowledge", true},
      {"knowledge", true},
      {"KNOWLEDGE", true},
      {"AddressBook Images", true},
      {"Dock", true},
      {"ub", true},
      {"ubuntu", false},  // names without a dot match whole names only
      {"apple.tools", false},
      {"AppleTools", false},
      {"com.apple.shared.cache", true},
      {"Com.Apple.Finder.plist", true},  // "com.apple" in any letter case
      {"group.com.apple.notes", true},
      {"ABCDE12345.com.apple.notes", true},
      {"ABCDE12345.iTunes", true},  // a system name behind a team prefix
      {"ABCDE123.Knowledge", true},
      {"ABCDE1234567890.iTunes", false},  // 15 characters: no team prefix
      {"abcde12345.iTunes", false},       // lower-case: no team prefix
      {"ABCDE12345.com.oldvendor.shared", false},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301.plist", false},
      {"com.oldvendor.tool", false},
      {"Google", false},
      {"iCloud", true},
      {"ICLOUD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isSystemEntry(c.name), c.want) << c.name;
}

// Matching works both ways: "com.acme.editor" lies inside the second entry, while "vend" lies
// inside the key "vendor" once the prefix is off. With the prefix still on, neither string
// contains the other, which is why the lower-case variant fails.
TEST(MatchAnyInstalled, AsListedOrWithoutTeamPrefix) {
  // The second application has no name. An empty key would lie inside any entry, so com.other.tool
  // also shows that none is made from it.
  const std::vector<inventory::BundleKeys> installed = {
      inventory::MakeKeys("com.acme.editor", "Editor"), inventory::MakeKeys("vendor", "")};
  struct {
    const char* entry;
    bool want;
  } cases[] = {
      {"com.acme.editor", true},
      {"ABCDE12345.com.acme.editor.shared", true},
      {"ABCDE12345.vend", true},  // only the stripped name is inside a key
      {"abcde12345.vend", false},
      {"com.other.tool", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchAnyInstalled(c.entry, installed), c.want) << c.entry;
  EXPECT_FALSE(matchAnyInstalled("com.acme.editor", std::vector<inventory::BundleKeys>{}));
}

// The gathered keys answer exactly as asking every application in turn,
// also with only the lower-case keys or only the normalised ones present.
TEST(InstalledKeys, AgreesWithEachApplicationsMatch) {
  // The keys mix letter case, hyphens, dots, Cyrillic and very short names, where lower-casing and
  // normalising give different strings.
  const std::vector<inventory::BundleKeys> full = {
      inventory::MakeKeys("com.acme.Photo-Tool", "Photo Tool"),
      inventory::MakeKeys("org.foo.app", ""), inventory::MakeKeys("Notes.Lite", "Notes.Lite"),
      inventory::MakeKeys("com.example.Привет", "Привет"), inventory::MakeKeys("io.x.y", "XY")};
  std::vector<std::string> entries = {"", "ab", "a-b", "APP", "Happy", "ПРИВЕТ.cache"};
  for (const auto& app : full) {
    for (const auto* list : {&app.Keys, &app.Norms}) {
      for (const auto& k : *list) {
        // Every piece of every key, and every key inside a longer name.
        for (size_t i = 0; i < k.size(); i++) {
          // Cuts by bytes, so pieces of the Cyrillic keys may begin or end inside a character;
          // both ways of matching must agree on those too. A key of 19 bytes gives 19 * 20 / 2 =
          // 190 pieces.
          for (size_t n = 1; i + n <= k.size(); n++) entries.push_back(k.substr(i, n));
        }
        entries.push_back("pre." + k + ".plist");
        entries.push_back("ABCDE12345." + k);
      }
    }
  }
  // With both lists present, a hit in one could hide a miss in the other, so each is also tried
  // alone.
  auto keys_only = full, norms_only = full;
  for (auto& k : keys_only) k.Norms.clear();
  for (auto& k : norms_only) k.Keys.clear();
  const std::pair<const char*, const std::vector<inventory::BundleKeys>*> sets[] = {
      {"full", &full}, {"keys only", &keys_only}, {"norms only", &norms_only}};
  for (const auto& [set, installed] : sets) {
    const InstalledKeys gathered(*installed);
    for (const auto& e : entries) {
      // The plain loop over the applications is the reference; the gathered keys are only a faster
      // form of it and may not differ for a single entry.
      bool want = std::any_of(installed->begin(), installed->end(),
                              [&](const inventory::BundleKeys& k) { return k.Match(e); });
      EXPECT_EQ(gathered.Match(inventory::EntryName(e)), want) << e << " (" << set << ")";
    }
  }
}

TEST(LeftoverLocations, ElevenFoldersInOrder) {
  struct {
    const char* dir;
    const char* kind;
    bool dns;
    const char* label;
    // Left out in the rows below except for Cookies, where the part before the file ending has to
    // be a reverse-domain name.
    bool dns_stem = false;
  } want[] = {
      {"/h/Library/Application Support", "dir", true, "~/Library/Application Support"},
      {"/h/Library/Containers", "dir", false, "~/Library/Containers"},
      {"/h/Library/Group Containers", "dir", false, "~/Library/Group Containers"},
      {"/h/Library/Cookies", "dir", false, "~/Library/Cookies", true},
      {"/h/Library/Saved Application State", "dir", false, "~/Library/Saved Application State"},
      {"/h/Library/HTTPStorages", "dir", false, "~/Library/HTTPStorages"},
      {"/h/Library/WebKit", "dir", false, "~/Library/WebKit"},
      {"/h/Library/Application Scripts", "dir", false, "~/Library/Application Scripts"},
      {"/h/Library/Preferences", "pref", true, "~/Library/Preferences"},
      {"/Library/Application Support", "dir", true, "/Library/Application Support"},
      {"/Library/Preferences", "pref", true, "/Library/Preferences"},
  };
  auto got = leftoverLocations("/h");
  // Must hold before the loop, which uses the indexes of `got` on `want`.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].dir, want[i].dir);
    EXPECT_EQ(got[i].kind, want[i].kind) << want[i].dir;
    EXPECT_EQ(got[i].requireDNS, want[i].dns) << want[i].dir;
    EXPECT_EQ(got[i].label, want[i].label);
    EXPECT_EQ(got[i].requireDNSStem, want[i].dns_stem) << want[i].dir;
  }
}

// A small Library with installed apps in ~/Applications, scanned whole.
class LeftoverScan : public ::testing::Test {
 protected:
  // Three sources of keys: a text plist, a binary plist and an identifier beyond ASCII. An
  // application whose plist could not be read would make its own data look left over.
  void SetUp() override {
    testing::WritePlist(home / "Applications/Widget.app/Contents/Info.plist",
                        {{"CFBundleIdentifier", "com.installed.widget"}});
    testing::WritePlist(home / "Applications/Thing.app/Contents/Info.plist",
                        {{"CFBundleIdentifier", "org.binary.Thing"}}, /*binary=*/true);
    testing::WritePlist(home / "Applications/Привет.app/Contents/Info.plist",
                        {{"CFBundleIdentifier", "com.example.Привет"}});
  }
  std::string lib(const std::string& rel) { return home / ("Library/" + rel); }
  TempHome home;
};

// A lower-case reverse-domain name gives "high"; capitals, a team prefix or a name without a
// domain give "medium". The capital S in com.old.app.savedState is enough for that.
// ABCDE12345.installed is left out because "installed" lies inside the key com.installed.widget.
TEST_F(LeftoverScan, ReportsOnlyEntriesOfRemovedApplications) {
  struct {
    std::string rel;
    const char* conf;  // nullptr: never reported
  } cases[] = {
      {"Application Support/Google", nullptr},  // no reverse-domain name
      {"Application Support/com.installed.widget", nullptr},
      {"Application Support/com.oldvendor.tool", "high"},
      {"Containers/com.oldvendor.tool", "high"},
      {"Containers/com.OldVendor.Tool", "medium"},
      {"Containers/OldTool", "medium"},
      {"Containers/org.binary.thing.helper", nullptr},  // keys from a binary plist
      {"Containers/3F2504E0-4F89-11D3-9A0C-0305E82C3301", nullptr},
      {"Containers/Knowledge", nullptr},
      {"Containers/com.vendor.éclair", "high"},
      {"Containers/com.vendor.ÉCLAIR", "medium"},  // upper case beyond ASCII
      {"WebKit/ПРИВЕТ.cache", nullptr},            // matched in any letter case
      {"WebKit/ПОКА.cache", "medium"},
      {"Saved Application State/com.old.app.savedState", "medium"},
      {"Group Containers/ABCDE12345.com.oldvendor.shared", "medium"},
      {"Group Containers/ABCDE12345.com.apple.notes", nullptr},
      {"Group Containers/ABCDE12345.installed", nullptr},
      {"Cookies/com.oldvendor.tool.binarycookies", "high"},
      // The system's own files and the Finder's are nobody's leftovers.
      {"Cookies/Cookies.binarycookies", nullptr},
      {"Cookies/HSTS.plist", nullptr},
      {"Preferences/.GlobalPreferences.plist", nullptr},
      {"Application Support/.DS_Store", nullptr},
      {"Containers/.localized", nullptr},
      {"HTTPStorages/com.oldvendor.tool", "high"},
      {"Application Scripts/ABCDE12345.com.oldvendor.tool", "medium"},
      {"Preferences/com.oldvendor.tool.plist", "high"},
      {"Preferences/com.oldvendor.tool.PLIST", "high"},
      {"Preferences/loginwindow.plist", nullptr},
      {"Preferences/com.installed.widget.plist", nullptr},
      {"Preferences/Com.Apple.Finder.plist", nullptr},
      {"Preferences/com.oldvendor.tool.txt", nullptr},
  };
  for (const auto& c : cases) testing::WriteFile(lib(c.rel), 10);
  // Neither this folder nor the plist in it is in the table. If the scan went down into
  // Preferences, the file would remain in `got` and fail the last check.
  testing::MakeDir(lib("Preferences/ByHost"));
  testing::WriteFile(lib("Preferences/ByHost/com.oldvendor.tool.plist"), 10);

  auto items = ScanLeftovers(0);
  std::map<std::string, Item> got;
  for (const auto& it : items) got[it.Path] = it;
  for (const auto& c : cases) {
    auto it = got.find(lib(c.rel));
    if (c.conf == nullptr) {
      EXPECT_EQ(it, got.end()) << c.rel;
      continue;
    }
    ASSERT_NE(it, got.end()) << c.rel;
    EXPECT_EQ(it->second.Confidence, c.conf) << c.rel;
    EXPECT_EQ(it->second.Category, "app-leftovers");
    // The detail is the label of the location, here rebuilt from the part before the first slash:
    // "Containers/OldTool" gives "~/Library/Containers".
    EXPECT_EQ(it->second.Detail, "~/Library/" + c.rel.substr(0, c.rel.find('/')));
    EXPECT_EQ(it->second.Size, 10);
    EXPECT_EQ(it->second.Files, 1);
    // Taking out what was expected leaves the unexpected, so the check after the loop catches
    // entries that no row names.
    got.erase(it);
  }
  // The message is only built on failure, when the map has a first element to name.
  EXPECT_TRUE(got.empty()) << got.begin()->first;
}

// com.old.b is written before com.old.a but listed after it: locations keep their own order, and
// names are sorted within each.
TEST_F(LeftoverScan, LocationAndNameOrderSizesAndMinimum) {
  testing::WriteFile(lib("Containers/com.old.b/Data/one"), 3000);
  testing::WriteFile(lib("Containers/com.old.b/Data/two"), 2 << 20);
  testing::WriteFile(lib("Containers/com.old.a/x"), 1);
  testing::WriteFile(lib("Application Support/com.old.c/x"), 1);
  testing::WriteFile(lib("Preferences/com.tiny.pref.plist"), 4096);

  auto items = ScanLeftovers(0);
  std::vector<std::string> paths;
  for (const auto& it : items) paths.push_back(it.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       lib("Application Support/com.old.c"), lib("Containers/com.old.a"),
                       lib("Containers/com.old.b"), lib("Preferences/com.tiny.pref.plist")}));
  // A folder is one item with the sum of its contents: 3000 + 2097152 = 2100152 bytes in two
  // files.
  EXPECT_EQ(items[2].Size, 3000 + (2 << 20));
  EXPECT_EQ(items[2].Files, 2);

  // The minimum of 1048576 bytes applies to that sum; the other three items are far below it.
  auto big = ScanLeftovers(1 << 20);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].Path, lib("Containers/com.old.b"));
}

TEST_F(LeftoverScan, RunsAsTheAppLeftoversCategory) {
  testing::WriteFile(lib("Containers/com.old.app/x"), 5);
  testing::WriteFile(lib("Containers/com.old.gone/x"), 5);
  Options o;
  o.Categories = {"app-leftovers"};
  // The exclusion is the only difference between the two folders, so it alone explains the single
  // result.
  o.Excludes = {lib("Containers/com.old.gone")};
  auto items = scan::Run(o);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Path, lib("Containers/com.old.app"));
}

// The machine-wide folders and application roots, given as temporary folders.
TEST(ScanLeftovers, SystemFoldersAgainstSystemApplications) {
  TempHome home;
  // `lib` takes the place of /Library, and the other two those of the application folders.
  TempDir apps, sys_apps, lib;
  testing::WritePlist(apps / "Editor.app/Contents/Info.plist",
                      {{"CFBundleIdentifier", "com.acme.editor"}});
  testing::WritePlist(sys_apps / "Calc.app/Contents/Info.plist",
                      {{"CFBundleIdentifier", "org.calc.Calc"}});
  // An application one folder further down still protects its data, so com.suite.sheets must not
  // be reported.
  testing::WritePlist(apps / "Office Suite/Sheets.app/Contents/Info.plist",
                      {{"CFBundleIdentifier", "com.suite.sheets"}});
  testing::WriteFile(lib / "Application Support/com.acme.editor/x", 1);
  testing::WriteFile(lib / "Application Support/com.suite.sheets/x", 1);
  testing::WriteFile(lib / "Application Support/com.gone.app/x", 1);
  // Not a reverse-domain name, which this location requires, so it is passed over although no
  // application claims it.
  testing::WriteFile(lib / "Application Support/Vendor", 1);
  // Differs from the identifier org.calc.Calc in letter case and ending only, and still counts as
  // installed.
  testing::WriteFile(lib / "Preferences/org.calc.calc.plist", 1);
  testing::WriteFile(lib / "Preferences/com.gone.app.plist", 1);

  auto locs = leftoverLocations(home.path());
  // Indexes 9 and 10 are the machine-wide folders in the order checked above. Only `dir` changes;
  // `label` stays, which is why the details below still name /Library.
  locs[9].dir = lib / "Application Support";
  locs[10].dir = lib / "Preferences";
  auto items = scanLeftovers(
      locs, inventory::InstalledBundleKeys({apps.path(), sys_apps.path(), home / "Applications"}),
      0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Path, lib / "Application Support/com.gone.app");
  EXPECT_EQ(items[0].Detail, "/Library/Application Support");
  EXPECT_EQ(items[1].Path, lib / "Preferences/com.gone.app.plist");
  EXPECT_EQ(items[1].Detail, "/Library/Preferences");
  EXPECT_EQ(items[1].Confidence, "high");
}

}  // namespace
}  // namespace tarvolk::scan
