#include "inventory/apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/strings.h"

namespace tarvolk::inventory {
namespace {

using testing::TempDir;
using testing::TempHome;
using Strings = std::vector<std::string>;

// A bundle folder with an Info.plist holding the given keys.
void MakeBundle(const std::string& path, const std::map<std::string, std::string>& keys,
                bool binary = false) {
  testing::WritePlist(path + "/Contents/Info.plist", keys, binary);
}

TEST(MakeKeys, DerivesDistinctLowerCaseAndNormalisedKeys) {
  struct {
    std::string bid, name, want_id;
    Strings keys, norms;
  } cases[] = {
      {"com.acme.Photo-Tool",
       "Photo Tool",
       "com.acme.photo-tool",
       {"com.acme.photo-tool", "photo-tool", "acme.photo-tool", "photo tool"},
       {"comacmephototool", "phototool", "acmephototool"}},
      // No identifier: the caller passes the name in its place.
      {"Notes.Lite", "Notes.Lite", "notes.lite", {"notes.lite", "lite"}, {"noteslite", "lite"}},
      {"", "", "", {}, {}},
      {"org.foo.app",
       "",
       "org.foo.app",
       {"org.foo.app", "app", "foo.app"},
       {"orgfooapp", "app", "fooapp"}},
      // Full Unicode lower-casing; letters outside a-z leave the normalised form.
      {"com.Vendor.ÉCLAIR",
       "Éclair Pro",
       "com.vendor.éclair",
       {"com.vendor.éclair", "éclair", "vendor.éclair", "éclair pro"},
       {"comvendorclair", "clair", "vendorclair", "clairpro"}},
  };
  for (const auto& c : cases) {
    BundleKeys k = MakeKeys(c.bid, c.name);
    EXPECT_EQ(k.BundleID, c.want_id) << c.bid;
    EXPECT_EQ(k.Name, c.name) << c.bid;
    EXPECT_EQ(k.Keys, c.keys) << c.bid;
    EXPECT_EQ(k.Norms, c.norms) << c.bid;
  }
}

TEST(Match, SubstringsInEitherDirection) {
  const BundleKeys photo = MakeKeys("com.acme.Photo-Tool", "Photo Tool");
  const BundleKeys foo = MakeKeys("org.foo.app", "");
  const BundleKeys cyr = MakeKeys("com.example.Привет", "Привет");
  struct {
    const BundleKeys& keys;
    const char* entry;
    bool want;
  } cases[] = {
      {photo, "com.acme.Photo-Tool.plist", true},  // contains the identifier
      {photo, "PhotoTool", true},                  // only through the normalised keys
      {photo, "acme", true},                       // a vendor folder belongs to every product
      {photo, "com", true},                        // contained in the identifier
      {photo, "ab", false},                        // normalises to fewer than 3 bytes
      {photo, "a-b", false},
      {photo, "com.other.thing", false},
      {foo, "myapp", false},  // the 3-byte key "app" never matches on its own
      {foo, "Happy.Hour", false},
      {foo, "FOO.APP.savedState", true},
      // Non-ASCII letters are lower-cased like the keys.
      {cyr, "ПРИВЕТ.cache", true},
      {cyr, "ПОКА.cache", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.keys.Match(c.entry), c.want) << c.entry;
}

TEST(AppRoots, UserFolderOnlyWhenSomethingIsThere) {
  TempHome home;
  EXPECT_EQ(AppRoots(), (Strings{"/Applications", "/System/Applications"}));
  testing::Symlink("/nonexistent", home / "Applications");  // a dangling link counts
  EXPECT_EQ(AppRoots(), (Strings{"/Applications", "/System/Applications", home / "Applications"}));
}

TEST(AppSource, ByThePathsText) {
  struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/System/Applications/Notes.app", "system"},
      {"/Applications/Foo.app", "Applications"},
      {"/Users/bob/Applications/Foo.app", "~/Applications"},
      {"/Volumes/x/Foo.app", "~/Applications"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppSource(c.path), c.want) << c.path;
}

TEST(InstalledApps, DescribesEveryBundleSortedIgnoringCase) {
  TempHome home;
  TempDir sys, elsewhere;
  std::string user = home / "Applications";
  MakeBundle(user + "/Foo.app",
             {{"CFBundleIdentifier", "com.acme.Foo"}, {"CFBundleShortVersionString", "1.2"}});
  testing::WriteFile(user + "/Foo.app/Contents/MacOS/Foo", 1000);
  MakeBundle(user + "/bar.app", {{"CFBundleIdentifier", " com.acme.bar\n"}}, /*binary=*/true);
  testing::WriteFile(user + "/Plain.app", 7);
  MakeBundle(elsewhere / "Real.app", {{"CFBundleIdentifier", "com.acme.real"}});
  testing::WriteFile(elsewhere / "Real.app/Contents/big", 5000);
  testing::Symlink(elsewhere / "Real.app", user + "/Linked.app");
  MakeBundle(user + "/Upper.APP", {{"CFBundleIdentifier", "com.acme.upper"}});
  MakeBundle(user + "/Vendor/Nested.app", {{"CFBundleIdentifier", "com.acme.nested"}});
  MakeBundle(sys / "Foo.app", {{"CFBundleIdentifier", "com.acme.Foo"}});  // same id twice

  auto apps = InstalledApps({sys.path(), user, home / "missing"});
  Strings names, paths, ids;
  for (const auto& a : apps) {
    names.push_back(a.Name);
    paths.push_back(a.Path);
    ids.push_back(a.BundleID);
  }
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "bar");
  EXPECT_EQ(names[1], "Foo");
  EXPECT_EQ(names[2], "Foo");
  EXPECT_EQ(names[3], "Linked");
  EXPECT_EQ(names[4], "Plain");
  EXPECT_EQ(ids[0], "com.acme.bar");  // trimmed, read from a binary plist

  for (const auto& a : apps) {
    if (a.Path == user + "/Foo.app") {
      struct stat st;
      ASSERT_EQ(stat(a.Path.c_str(), &st), 0);
      EXPECT_EQ(a.BundleID, "com.acme.Foo");
      EXPECT_EQ(a.Version, "1.2");
      EXPECT_EQ(a.Size, 1000 + static_cast<int64_t>(
                                   testing::ReadText(a.Path + "/Contents/Info.plist").size()));
      EXPECT_EQ(a.Source, "~/Applications");
      EXPECT_EQ(a.IconV, static_cast<int64_t>(st.st_mtime));
      EXPECT_EQ(a.LastUsed, util::LocalDate(st.st_mtime));  // no Spotlight here
    } else if (a.Path == sys / "Foo.app") {
      EXPECT_EQ(a.BundleID, "com.acme.Foo");
      EXPECT_EQ(a.Version, "");
    } else if (a.Name == "Plain") {
      EXPECT_EQ(a.BundleID, "");
      EXPECT_EQ(a.Size, 7);
    } else if (a.Name == "Linked") {
      EXPECT_EQ(a.Path, user + "/Linked.app");
      EXPECT_EQ(a.BundleID, "com.acme.real");  // read through the link
      EXPECT_EQ(a.Size, 0);                    // the walk does not follow it
      EXPECT_GT(a.IconV, 0);
    }
  }
}

TEST(InstalledApps, JsonLeavesOutEmptyFields) {
  App a{"Foo", "/Applications/Foo.app", "", "", 12, "", "Applications", 0};
  EXPECT_EQ(nlohmann::ordered_json(a).dump(),
            R"({"name":"Foo","path":"/Applications/Foo.app","bundle_id":"","size":12,)"
            R"("source":"Applications"})");
  a.Version = "2.0";
  a.LastUsed = "2024-01-02";
  a.IconV = 99;
  EXPECT_EQ(nlohmann::ordered_json(a).dump(),
            R"({"name":"Foo","path":"/Applications/Foo.app","bundle_id":"","version":"2.0",)"
            R"("size":12,"last_used":"2024-01-02","source":"Applications","icon_v":99})");
}

// A copy of one application counts once, the first one found; two
// applications that share an identifier under different names (unbranded
// Electron applications) both count, each by its own name.
TEST(InstalledBundleKeys, OnePerIdentifierAndNameFirstWins) {
  TempHome home;
  TempDir sys;
  std::string user = home / "Applications";
  MakeBundle(sys / "Shared.app", {{"CFBundleIdentifier", "com.acme.Shared"}});
  MakeBundle(user + "/Shared.app", {{"CFBundleIdentifier", "com.acme.shared"}});
  MakeBundle(user + "/Shared Copy.app", {{"CFBundleIdentifier", "COM.ACME.SHARED"}});
  MakeBundle(user + "/Tool.app", {});  // no identifier: the name stands in
  MakeBundle(user + "/tool.app", {});
  MakeBundle(user + "/Bin.app", {{"CFBundleIdentifier", "org.bin.Thing"}}, /*binary=*/true);
  // A suite in a folder of its own is installed too; deeper levels and
  // folders reached through links are not searched.
  MakeBundle(sys / "Acme Suite/Acme Writer.app", {{"CFBundleIdentifier", "com.acme.writer"}});
  MakeBundle(sys / "Deep/er/Hidden.app", {{"CFBundleIdentifier", "com.acme.hidden"}});
  TempDir outside;
  MakeBundle(outside / "Far.app", {{"CFBundleIdentifier", "com.acme.far"}});
  testing::Symlink(outside.path(), sys / "LinkedFolder");

  auto keys = InstalledBundleKeys({sys.path(), user});
  Strings got;
  for (const auto& k : keys) got.push_back(k.BundleID + "|" + k.Name);
  EXPECT_EQ(got, (Strings{"com.acme.shared|Shared", "com.acme.writer|Acme Writer",
                          "org.bin.thing|Bin", "com.acme.shared|Shared Copy", "tool|Tool"}));
  EXPECT_EQ(keys[2], MakeKeys("org.bin.Thing", "Bin"));
  // Every bundle, copies included, with its path.
  Strings all;
  for (const auto& b : InstalledBundles({sys.path(), user})) all.push_back(b.Path);
  EXPECT_EQ(all, (Strings{sys / "Shared.app", sys / "Acme Suite/Acme Writer.app", user + "/Bin.app",
                          user + "/Shared Copy.app", user + "/Shared.app", user + "/Tool.app",
                          user + "/tool.app"}));
}

}  // namespace
}  // namespace tarvolk::inventory
