/*
 * Checks how user-defined cleaning rules turn into scan results and which rule paths are refused.
 * RuleRoot decides whether a path is usable and gives its normal spelling, ScanCustom lists what
 * lies there subject to size, age and exclusions, and ruleDetail words the reason. The tests run
 * on temporary folders with sparse files, so sizes of gigabytes cost no space. Refused paths go
 * through both RuleRoot and ScanCustom, which must agree.
 */
#include "scan/custom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "scan/scan.h"
#include "support/support.h"
#include "util/strings.h"

namespace tarvolk::scan {
namespace {

using model::Item;
using prefs::CustomRule;
using testing::TempDir;
using testing::TempHome;
constexpr int64_t kMiB = 1 << 20;

// A file of `size` bytes that takes no room on disk (sizes are lengths).
void Sparse(const std::string& path, int64_t size, double age_days = 0) {
  // The file has to exist first, since truncate() does not create one.
  testing::WriteFile(path, 0);
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
  // Set last, because changing the length also renews the modification time.
  if (age_days > 0) testing::SetAge(path, age_days);
}

std::vector<std::string> Paths(const std::vector<Item>& items) {
  std::vector<std::string> out;
  // Keeps the order of the items, so comparing the result also checks the sorting.
  for (const auto& it : items) out.push_back(it.Path);
  return out;
}

TEST(RuleDetail, NamesTheThresholdsThatAreSet) {
  // A threshold of zero or less counts as not set and is not mentioned. The size is given in units
  // of 2^20 bytes, so INT64_MAX of them exceeds an int64_t; the text then stops at the largest
  // value, about 2^63 bytes or 8.0 EB.
  struct {
    int64_t mb;
    int days;
    const char* want;
  } cases[] = {
      {0, 0, "custom rule"},
      {100, 30, "custom rule, older than 30d, \u2265 MB 100.0 MB"},
      {40, 0, "custom rule, \u2265 MB 40.0 MB"},
      {0, 7, "custom rule, older than 7d"},
      {0, 12345, "custom rule, older than 12345d"},
      {-5, -1, "custom rule"},
      {INT64_MAX, 0, "custom rule, \u2265 MB 8.0 EB"},  // no overflow
  };
  for (const auto& c : cases) EXPECT_EQ(ruleDetail({"/x", c.mb, c.days}), c.want) << c.want;
}

TEST(ScanCustom, EntriesAboveTheRulesSizeLargestFirst) {
  TempDir d;
  Sparse(d / "old/small/f", 5 * kMiB);
  Sparse(d / "old/medium/f", 50 * kMiB);
  Sparse(d / "old/large/f", 500 * kMiB);
  Sparse(d / "old/large/g", 1);
  // Each direct child of the rule's folder is one entry with its whole content added up. 5 MiB
  // falls below the rule's 40, and "large" counts both its files: 500 MiB plus one byte. The slash
  // at the end of the rule does not reach the reported paths.
  auto items = ScanCustom({{d / "old/", 40, 0}}, {}, kMiB);
  ASSERT_EQ(Paths(items), (std::vector<std::string>{d / "old/large", d / "old/medium"}));
  EXPECT_EQ(items[0], (Item{d / "old/large", 500 * kMiB + 1, 2, "custom",
                            "custom rule, \u2265 MB 40.0 MB", "high"}));
}

TEST(ScanCustom, SingleFileOnceOldEnough) {
  TempDir d;
  // 2048 MiB is 2^31 bytes, one more than a signed 32-bit size can hold.
  Sparse(d / "backup.img", 2048 * kMiB, 8);
  Sparse(d / "fresh.img", 2048 * kMiB, 6);
  // A rule that names a file reports the file itself. Against a limit of 7 days, the one aged 8
  // passes and the one aged 6 does not.
  auto items = ScanCustom({{d / "backup.img", 0, 7}, {d / "fresh.img", 0, 7}}, {}, kMiB);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (Item{d / "backup.img", 2048 * kMiB, 1, "custom",
                            "custom rule, older than 7d", "high"}));
}

TEST(ScanCustom, AgeOfAFolderIsItsOwnModificationTime) {
  TempDir d;
  Sparse(d / "exports/old/new-file", 10);  // a fresh file inside an old folder
  // Must follow the write above, as creating a file inside a folder renews the folder's own time.
  testing::SetAge(d / "exports/old", 40);
  Sparse(d / "exports/young/old-file", 10, 400);
  testing::SetAge(d / "exports/young", 10);
  Sparse(d / "exports/.hidden", 10, 40);
  auto items = ScanCustom({{d / "exports", 0, 30}}, {}, 0);
  // Both entries hold 10 bytes, so the expected order is that of their paths. Hidden names are
  // reported like others.
  EXPECT_EQ(Paths(items), (std::vector<std::string>{d / "exports/.hidden", d / "exports/old"}));
}

TEST(ScanCustom, ThresholdsExclusionsAndRepeats) {
  TempDir d;
  Sparse(d / "r/big", 2 * kMiB);
  Sparse(d / "r/small", 10 * 1024);
  Sparse(d / "r/dropped/f", 3 * kMiB);
  testing::Symlink(d / "r/big", d / "r/link");
  // The scan minimum applies even when the rule sets no size. "r/dr" begins the text of
  // "r/dropped" but is not a folder above it, so it excludes nothing. Overlapping rules are not
  // merged here: the same path comes out twice. Missing, relative, empty and root paths give an
  // empty result, not an error.
  struct {
    const char* name;
    std::vector<CustomRule> rules;
    std::vector<std::string> excludes;
    int64_t min_size;
    std::vector<std::string> want;
  } cases[] = {
      {"scan minimum applies", {{d / "r", 0, 0}}, {}, kMiB, {d / "r/dropped", d / "r/big"}},
      {"no minimum: links count as empty",
       {{d / "r", 0, 0}},
       {},
       0,
       {d / "r/dropped", d / "r/big", d / "r/small", d / "r/link"}},
      {"one entry excluded", {{d / "r", 0, 0}}, {d / "r/dropped"}, kMiB, {d / "r/big"}},
      {"the rule's folder excluded", {{d / "r", 0, 0}}, {d / "r"}, 0, {}},
      {"an exclusion is a path prefix, not a text prefix",
       {{d / "r", 0, 0}},
       {d / "r/dr"},
       kMiB,
       {d / "r/dropped", d / "r/big"}},
      {"two rules report a path twice",
       {{d / "r/big", 0, 0}, {d / "r", 0, 0}},
       {},
       kMiB,
       {d / "r/dropped", d / "r/big", d / "r/big"}},
      {"missing path", {{d / "none", 0, 0}}, {}, 0, {}},
      {"relative path", {{"r", 0, 0}}, {}, 0, {}},
      {"empty path", {{"", 0, 0}}, {}, 0, {}},
      {"root", {{"/", 0, 0}}, {}, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Paths(ScanCustom(c.rules, c.excludes, c.min_size)), c.want) << c.name;
  }
}

TEST(ScanCustom, LinkRulePathIsOneEntry) {
  TempDir d;
  Sparse(d / "folder/f", 5 * kMiB);
  testing::Symlink(d / "folder", d / "link");
  // A trailing "/" would make the metadata call follow the link.
  for (const std::string& rule : {d / "link", d.path() + "/link/"}) {
    auto items = ScanCustom({{rule, 0, 0}}, {}, 0);
    ASSERT_EQ(items.size(), 1u) << rule;
    EXPECT_EQ(items[0].Path, d / "link");
    // The size of a symbolic link is the length of the path it stores, so the 5 MiB behind it are
    // not counted.
    EXPECT_EQ(items[0].Size, static_cast<int64_t>((d / "folder").size()));  // the link's length
    EXPECT_EQ(items[0].Files, 1);
  }
}

// Rules on folders that are, hold or lie in what must be kept contribute
// nothing, in any spelling and through links, while rules on folders
// inside ordinary places work.
TEST(RuleRoot, ProtectedFoldersTheirAncestorsAndTheirRealPlaces) {
  TempHome home;
  Sparse(home / "Documents/thesis.pdf", 3 * kMiB);
  Sparse(home / "Library/Caches/big", 3 * kMiB);
  Sparse(home / ".Trash/old", 3 * kMiB);
  Sparse(home / "Library/Mail/V10/msg", 1);
  // The links live in a separate folder, so that their spelling gives no hint of the protected
  // place they lead to; only resolving them can.
  TempDir d;
  testing::Symlink(home.path(), d / "to-home");
  testing::Symlink("/dev", d / "to-dev");
  testing::Symlink("/usr", d / "to-usr");
  testing::Symlink(home / "Library/Mail", d / "to-mail");
  const std::string h = home.path();
  // Covers other letter case, doubled or trailing slashes, dot segments and links. Some places are
  // refused only as themselves, such as .Trash and a user's home, while what lies inside can be
  // used. Others, such as Library/Mail, are refused with everything below them.
  const std::vector<std::string> refused = {"/",
                                            "//",
                                            "/Users",
                                            "/Users/",
                                            "/users",
                                            "/Library",
                                            "/Library/.",
                                            "/Applications",
                                            "/APPLICATIONS/",
                                            h,
                                            h + "/",
                                            h + "/.",
                                            h + "/Documents/..",
                                            h + "/..",
                                            h + "/../..",
                                            h + "/Library",
                                            h + "/Library/",
                                            util::AsciiLower(h) + "/library",
                                            h + "/.Trash",
                                            h + "/.TRASH/",
                                            h + "/Library/Mail",
                                            h + "/library/mail/V10",
                                            h + "/Library/Caches/Metadata",
                                            "/Users/alice",
                                            "/home/alice",
                                            "/Users/Shared",
                                            "/usr",
                                            "/private",
                                            "/private/var",
                                            "/var/db",
                                            "/var/db/x",
                                            "/dev",
                                            "/dev/shm",
                                            "/etc",
                                            "/tmp",
                                            "/Volumes",
                                            "/System/Library",
                                            d / "to-home",
                                            d / "to-home/",
                                            d / "to-home/Library",
                                            d / "to-home/.Trash",
                                            d / "to-dev/null",
                                            d / "to-usr",
                                            d / "to-mail",
                                            d / "to-mail/V10",
                                            d.path() + std::string("\0x", 2)};
  for (const auto& p : refused) {
    EXPECT_EQ(RuleRoot(p), std::nullopt) << p;
    // Checked with no exclusions and no minimum size, so an empty result can come only from the
    // path being refused.
    EXPECT_TRUE(ScanCustom({{p, 0, 0}}, {}, 0).empty()) << p;
  }
  // The result drops trailing slashes and resolves dot segments, as "Builds/./x/.." becomes
  // "Builds". Links are kept as written: "to-home/Documents" is judged by where it leads but
  // returned in its own spelling.
  struct {
    std::string rule, want;
  } usable[] = {
      {h + "/Documents/", h + "/Documents"},
      {h + "/Library/Caches", h + "/Library/Caches"},
      {h + "/.Trash/old", h + "/.Trash/old"},
      {"/Library/Caches", "/Library/Caches"},
      {"/Users/alice/Downloads", "/Users/alice/Downloads"},
      {"/usr/local/builds", "/usr/local/builds"},
      {"/Volumes/Data/Builds/./x/..", "/Volumes/Data/Builds"},
      {d / "to-home/Documents", d / "to-home/Documents"},
  };
  for (const auto& c : usable) EXPECT_EQ(RuleRoot(c.rule), c.want) << c.rule;
  // The opposite of the refused paths: an allowed folder inside the same home does yield its file.
  EXPECT_EQ(Paths(ScanCustom({{h + "/Documents/", 0, 0}}, {}, 0)),
            (std::vector<std::string>{h + "/Documents/thesis.pdf"}));
}

// A rule path holding a NUL byte would list the folder its first part
// names: it contributes nothing.
TEST(RuleRoot, PathWithANulByte) {
  TempDir d;
  Sparse(d / "r/a", 2 * kMiB);
  Sparse(d / "r/b", 2 * kMiB);
  // The explicit lengths keep the NUL inside the string. Read as a C string, both paths would end
  // early and name the folder "r", which holds two files.
  for (const std::string& p :
       {d.path() + std::string("/r\0/x", 5), d.path() + std::string("/r/\0", 4)}) {
    EXPECT_EQ(RuleRoot(p), std::nullopt);
    EXPECT_TRUE(ScanCustom({{p, 0, 0}}, {}, 0).empty());
  }
  // The control: without the NUL, the same folder does give both entries.
  EXPECT_EQ(ScanCustom({{d / "r", 0, 0}}, {}, 0).size(), 2u);
}

// The rule options both front ends load keep only the roots the scanner uses.
TEST(RuleRoot, ExtraCleaningRootsLeaveProtectedRulesOut) {
  TempHome home;
  // Has to be in place before ApplyPrefs runs, which reads the rules from the temporary home.
  testing::WriteText(home / "Library/Application Support/tarvolk/prefs.json", R"({
    "custom": [{"path": "~/"}, {"path": "~/Library"}, {"path": "/"}, {"path": "/Users"},
               {"path": "~/Exports/", "min_days": 30}, {"path": "/tmp/x/../builds/"},
               {"path": "relative"}],
    "excludes": ["~/Exports/keep"]
  })");
  Options opts;
  auto roots = ApplyPrefs(opts);
  // Of seven rules two remain. The home folder, its Library, "/" and "/Users" are protected, and
  // "relative" is no absolute path. The others come back with "~" expanded, ".." resolved and the
  // last slash gone.
  EXPECT_EQ(roots, (std::vector<std::string>{home / "Exports", "/tmp/builds"}));
  ASSERT_EQ(opts.Custom.size(), 7u);  // the scanner still sees every stored rule
  EXPECT_EQ(opts.Excludes, (std::vector<std::string>{home / "Exports/keep"}));
}

}  // namespace
}  // namespace tarvolk::scan
