/*
 * Builds small file trees in temporary homes, runs real scans over them and compares the items
 * found. Each test creates its TempHome first, fills it, and only then calls scan::Run with
 * options that are mostly built by Only. The expected lists also fix the order of the result: by
 * category, then larger items first. The excluded function and the category ranks are tested
 * directly as well, since exclusions must hold across links, letter case and Unicode forms.
 */
#include "scan/scan.h"

#include <gtest/gtest.h>

#include "support/support.h"
#include "util/strings.h"

namespace tarvolk::scan {
namespace {

using model::Item;
using testing::MakeDir;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;

constexpr int64_t kMiB = 1 << 20;

// Keeps the order of the items, so comparing its result also checks the sorting.
std::vector<std::string> Paths(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Path);
  return out;
}

// Sets just the categories and the minimum size; the other options keep their defaults until a
// test changes them. An empty category list selects all categories.
Options Only(std::vector<std::string> cats, int64_t min_size = kMiB) {
  Options o;
  o.Categories = std::move(cats);
  o.MinSize = min_size;
  return o;
}

TEST(Scan, CacheEntriesAreSizedAndFilteredByMinimum) {
  TempHome home;
  WriteFile(home / "Library/Caches/com.big/a/b", 3 * kMiB);
  WriteFile(home / "Library/Caches/com.big/c", kMiB);
  WriteFile(home / "Library/Caches/com.small/x", 10 * 1024);
  MakeDir(home / "Library/Caches/com.empty");
  WriteFile(home / "Library/Caches/loose-file", 2 * kMiB);

  auto items = scan::Run(Only({"user-caches"}));
  // com.big adds up its whole tree: 3 MiB in a/b and 1 MiB in c make 4 MiB in 2 files. com.small,
  // with 10 KiB, falls below the 1 MiB minimum.
  EXPECT_EQ(items, (std::vector<Item>{
                       {home / "Library/Caches/com.big", 4 * kMiB, 2, "user-caches", "", ""},
                       {home / "Library/Caches/loose-file", 2 * kMiB, 1, "user-caches", "", ""},
                   }));
  // With a minimum of 0 the small and the empty folder appear too; the empty one has size 0 and
  // therefore sorts last.
  auto all = scan::Run(Only({"user-caches"}, 0));
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back(), (Item{home / "Library/Caches/com.empty", 0, 0, "user-caches", "", ""}));
}

TEST(Scan, EmptyTrashIsNeverReported) {
  TempHome home;
  MakeDir(home / ".Trash/empty-folder");
  // A cache folder without files is listed at minimum 0, but the Trash is not, even though it
  // holds a subfolder.
  EXPECT_TRUE(scan::Run(Only({"trash"}, 0)).empty());
  WriteFile(home / ".Trash/f", 5);
  // The Trash is one item as a whole, not one per entry. Its size is the 5 bytes of content, not
  // the disk blocks used.
  EXPECT_EQ(scan::Run(Only({"trash"}, 0)),
            (std::vector<Item>{{home / ".Trash", 5, 1, "trash", "", "high"}}));
  EXPECT_TRUE(scan::Run(Only({"trash"})).empty());  // below the default minimum
}

TEST(Scan, DeveloperAndFixedLocations) {
  TempHome home;
  WriteFile(home / "Library/Caches/go-build/x", 2 * kMiB);
  // Exactly the default minimum, and still expected below: the limit is inclusive.
  WriteFile(home / ".npm/_cacache/y", 1 * kMiB);
  WriteFile(home / "Library/Application Support/MobileSync/Backup/dev/z", 2 * kMiB);
  WriteFile(home / "Library/Containers/com.apple.Photos/Data/Library/Caches/p", 3 * kMiB);
  WriteFile(home / "Library/Containers/com.apple.mail/Data/Library/Mail Downloads/m", kMiB);

  auto items =
      scan::Run(Only({"developer", "ios-backups", "photos-junk", "mail-junk", "user-caches"}));
  std::vector<std::string> got;
  // Joins three fields into one string, so a single comparison covers order, category, detail and
  // confidence.
  for (const auto& it : items) got.push_back(it.Category + "|" + it.Detail + "|" + it.Confidence);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "user-caches||",  // go-build is also a cache entry
                     "developer|Go build cache|high",
                     "developer|npm cache|high",
                     "ios-backups|iOS device backups|high",
                     "mail-junk|Mail downloads|high",
                     "photos-junk|Photos library caches|high",
                 }));
}

// Apart from Setup.DMG, each entry fails one condition at a limit of 30 days: recent.pkg is 29
// days old, notes.dmg.txt and archive.tar.gz have the wrong last extension, tiny.zip is too small,
// x.pkg is a folder and link.dmg is a link. The upper-case .DMG shows that the letter case of the
// extension does not matter.
TEST(Scan, DownloadsReportsOldInstallersOnly) {
  TempHome home;
  WriteFile(home / "Downloads/Setup.DMG", 2 * kMiB, 31);
  WriteFile(home / "Downloads/recent.pkg", 2 * kMiB, 29);
  WriteFile(home / "Downloads/notes.dmg.txt", 2 * kMiB, 40);
  WriteFile(home / "Downloads/archive.tar.gz", 2 * kMiB, 40);
  WriteFile(home / "Downloads/tiny.zip", 10, 40);
  MakeDir(home / "Downloads/x.pkg");
  testing::Symlink(home / "Downloads/Setup.DMG", home / "Downloads/link.dmg");

  Options o = Only({"downloads-junk"});
  o.DownloadsDays = 30;
  auto items = scan::Run(o);
  // Must stop the test on failure, because items[0] is read next.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Path, home / "Downloads/Setup.DMG");
  EXPECT_EQ(items[0].Detail, "installer, modified " + util::LocalDate(time(nullptr) - 31 * 86400));
  EXPECT_EQ(items[0].Confidence, "medium");

  // Lifting the age and size limits brings back recent.pkg and tiny.zip only; the others are left
  // out for what they are, whatever their age or size.
  o.DownloadsDays = 0;
  o.MinSize = 0;
  EXPECT_EQ(Paths(scan::Run(o)),
            (std::vector<std::string>{home / "Downloads/Setup.DMG", home / "Downloads/recent.pkg",
                                      home / "Downloads/tiny.zip"}));
}

TEST(Scan, StartupItemsSkipAppleAndIgnoreTheMinimum) {
  TempHome home;
  std::string dir = home / "Library/LaunchAgents";
  testing::WritePlist(dir + "/com.example.agent.PLIST", {{"Label", "com.example.agent"}});
  testing::WritePlist(dir + "/com.apple.foo.plist", {{"Label", "com.apple.foo"}});
  // Its label is harmless, so it can only be skipped by file name, and without regard to letter
  // case.
  testing::WritePlist(dir + "/Com.Apple.Foo.plist", {{"Label", "x"}});
  // With no label to show, the detail falls back to the file name.
  testing::WritePlist(dir + "/nolabel.plist", {{"Program", "/bin/true"}}, true);
  testing::WriteText(dir + "/readme.txt", "x");

  auto items = scan::Run(Only({"startup-items"}));
  std::vector<std::string> details;
  for (const auto& it : items) details.push_back(it.Detail);
  // Items are ordered by size, and the sizes of these plists depend on how they are written, so
  // the details are sorted before comparing.
  std::sort(details.begin(), details.end());
  EXPECT_EQ(details, (std::vector<std::string>{"~/Library/LaunchAgents · com.example.agent",
                                               "~/Library/LaunchAgents · nolabel.plist"}));
  for (const auto& it : items) {
    EXPECT_EQ(it.Confidence, "medium");
    EXPECT_GT(it.Size, 0);
    EXPECT_EQ(it.Files, 1);
  }
}

TEST(Scan, SelectionOrderExclusionsAndSorting) {
  TempHome home;
  WriteFile(home / "Library/Caches/com.foo/a", 2 * kMiB);
  WriteFile(home / "Library/Caches/com.foobar/a", 3 * kMiB);
  WriteFile(home / "Library/Logs/app.log", 5 * kMiB);
  WriteFile(home / "Library/Saved Application State/x.savedState/w", 4 * kMiB);

  // Unknown names are skipped, a name given twice is scanned twice, the
  // result is in category order whatever the selection order.
  auto items = scan::Run(Only({"saved-state", "nope", "user-logs", "user-caches", "user-logs"}));
  std::vector<std::string> cats;
  for (const auto& it : items) cats.push_back(it.Category);
  // user-logs appears twice for the single app.log because it was selected twice, while the two
  // user-caches entries are different folders. The 5 MiB log still follows the smaller caches:
  // category outranks size.
  EXPECT_EQ(cats, (std::vector<std::string>{"user-caches", "user-caches", "user-logs", "user-logs",
                                            "saved-state"}));
  // Of the two caches, the one with 3 MiB comes before the one with 2 MiB, although com.foo is
  // first by name.
  EXPECT_EQ(items[0].Path, home / "Library/Caches/com.foobar");

  Options o = Only({"user-caches"});
  // com.foobar must survive although its name begins with the excluded one, and the empty entry
  // must exclude nothing.
  o.Excludes = {home / "Library/Caches/com.foo", ""};
  EXPECT_EQ(Paths(scan::Run(o)), (std::vector<std::string>{home / "Library/Caches/com.foobar"}));
  // An item holding an excluded path is left out whole: cleaning it would
  // remove what the exclusion keeps.
  o.Excludes = {home / "Library/Caches/com.foo/a"};
  EXPECT_EQ(Paths(scan::Run(o)), (std::vector<std::string>{home / "Library/Caches/com.foobar"}));
}

TEST(Scan, AllCategoriesWhenNoneSelected) {
  TempHome home;
  WriteFile(home / ".Trash/x", 2 * kMiB);
  WriteFile(home / "Library/Logs/y", 2 * kMiB);
  auto items = scan::Run(Only({}));
  // The Trash folder as a whole and the one log file; categories whose folders are absent add
  // nothing.
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(categoryOrder("user-caches"), 0);
  EXPECT_EQ(categoryOrder("custom"), 13);
  EXPECT_EQ(categoryOrder("large-files"), 14);
}

TEST(Scan, ExcludedMatchesWholeComponentsOnly) {
  // A match works in both directions: the path may lie inside the exclusion or contain it. The
  // empty exclusion passed along with the real one must be ignored, or the rows expecting false
  // would fail.
  struct {
    const char* path;
    bool want;
  } cases[] = {
      {"/Users/bob/Library/Caches/com.foo", true},
      {"/Users/bob/Library/Caches/com.foo/x", true},
      {"/Users/bob/Library/Caches/com.foobar", false},
      {"/Users/bob/Library/Caches", true},  // holds the excluded folder
      {"/Users/bob/Library/Cache", false},
      {"/users/BOB/library/caches/COM.FOO/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excluded(c.path, {"", "/Users/bob/Library/Caches/com.foo"}), c.want) << c.path;
  }
}

// Names compare as the Mac's volumes compare them and places as they are,
// not as text: both Unicode forms, any letter case, links either way, and
// "/" (or any folder above) covers everything below it.
TEST(Scan, ExclusionsMatchNamesAndPlacesNotText) {
  TempDir d;
  // The same visible name in two encodings: one composed character, or a plain e followed by a
  // combining accent. The folder is created in the second form and looked up in both.
  const std::string nfc = "Caf\u00e9", nfd = "Cafe\u0301";
  MakeDir(d / ("real/" + nfd + "/x"));
  MakeDir(d / "real/keep");
  MakeDir(d / "real/keeper");
  Symlink(d / "real", d / "link");
  // Links are resolved as far as the path exists and the rest is kept: link/new/missing becomes
  // real/new/missing, which lies inside real/new. Whole components still count after that, so
  // link/keep does not cover real/keeper. A relative exclusion matches nothing.
  struct {
    std::string exclusion, path;
    bool want;
  } cases[] = {
      {d / ("real/" + nfc), d / ("real/" + nfd + "/x"), true},
      {d / ("real/" + nfd), d / ("real/" + nfc), true},
      {d / "real/CAF\u00c9", d / ("real/" + nfd), true},
      {d / "REAL/cafe\u0301", d / ("real/" + nfc + "/x"), true},
      {d / "real/caff", d / ("real/" + nfd), false},
      {d / "link/keep", d / "real/keep/a", true},
      {d / "real/keep", d / "link/keep", true},
      {d / "real/keep/a", d / "link/keep", true},  // holds it
      {d / "link/keep", d / "real/keeper", false},
      {d / "real/keep", d / "link/keeper", false},
      {d / "link", d / "real/keep", true},
      {d / "link/new/missing", d / "real/new", true},
      {"/", d / "real/keep", true},
      {"/", "/", true},
      {"//", d / "link/keeper", true},
      {"/tmp/..", d / "real", true},
      {d.path(), d / "link/keeper", true},
      {"relative/keep", d / "real/keep", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excluded(c.path, {c.exclusion}), c.want) << c.exclusion << " / " << c.path;
  }
}

// A cleaning root linked to a protected place lists nothing (the clean
// would refuse it: the home's folders are no logs); linked to an ordinary
// folder it lists that folder's entries.
TEST(Scan, RootsLinkedToProtectedPlacesListNothing) {
  // Each link would expose one of the files written below if it were followed: .npm linked to the
  // home, for instance, turns the home's own _cacache into the npm cache.
  struct {
    const char* link;
    const char* target;  // below the home; "" is the home
    const char* category;
  } rows[] = {
      {"Library/Logs", "", "user-logs"},
      {"Library/Caches", "Library", "user-caches"},
      {"Library/Saved Application State", ".Trash", "saved-state"},
      {".npm", "", "developer"},
  };
  for (const auto& row : rows) {
    // A new home for each row, so the link of one row cannot affect the next.
    TempHome home;
    // All four files exceed the default minimum, so an empty result cannot be explained by their
    // size.
    WriteFile(home / "Documents/thesis.pdf", 2 * kMiB);
    WriteFile(home / "Library/Preferences/com.x.plist", 2 * kMiB);
    WriteFile(home / ".Trash/old.zip", 2 * kMiB);
    WriteFile(home / "_cacache/x", 2 * kMiB);
    Symlink(home / row.target, home / row.link);
    auto items = scan::Run(Only({row.category}));
    EXPECT_TRUE(items.empty()) << row.link << ": " << ::testing::PrintToString(Paths(items));
  }
  TempHome home;
  TempDir disk;
  WriteFile(disk / "Logs/app.log", 2 * kMiB);
  Symlink(disk / "Logs", home / "Library/Logs");
  // The item is reported under the link's path in the home, not under the folder on the other disk
  // that it points to.
  EXPECT_EQ(Paths(scan::Run(Only({"user-logs"}))),
            (std::vector<std::string>{home / "Library/Logs/app.log"}));
}

}  // namespace
}  // namespace tarvolk::scan
