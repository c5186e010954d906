/*
 * Checks how IconPNG turns an app bundle into a small PNG and caches it, with shell scripts
 * standing in for sips and qlmanage. The scripts write their input path into the image, so the
 * returned bytes tell which tool ran and on which file. A test builds a bundle, asks for its icon,
 * then compares the result, the recorded tool calls and the cache folder. The cache lies under the
 * home folder, so tests that reach it create a TempHome before the first request.
 */
#include "inventory/icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <thread>

#include "support/support.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::inventory {
namespace {

using testing::FakeTools;
using testing::MakeDir;
using testing::PathExists;
using testing::ReadText;
using testing::SetAge;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;
using testing::WritePlist;
using testing::WriteText;

// A converter that writes a small image naming the file it converted.
constexpr const char* kSips = R"(printf 'PNG:%s' "$6" > "$8")";
// A thumbnail generator that writes an image named after the bundle.
constexpr const char* kQlmanage = R"(printf 'QL:%s' "$6" > "$5/$(basename "$6").png")";

// A bundle folder with an Info.plist holding `keys` and the given files in
// Contents/Resources.
std::string MakeBundle(const std::string& root, const std::string& name,
                       const std::map<std::string, std::string>& keys,
                       const std::vector<std::string>& resources, bool binary = false) {
  std::string b = util::JoinPath(root, name);
  WritePlist(b + "/Contents/Info.plist", keys, binary);
  // Made on its own so that the folder exists even when `resources` is empty.
  MakeDir(b + "/Contents/Resources");
  for (const auto& r : resources) WriteFile(b + "/Contents/Resources/" + r, 40);
  return b;
}

// An unlisted folder gives an empty list, so an empty result alone does not prove that the cache
// folder exists.
std::vector<std::string> CacheFiles() {
  auto names = util::ListDir(cacheDir());
  return names ? *names : std::vector<std::string>{};
}

TEST(IconPNG, RefusesWhatIsNoBundleBeforeAnyWork) {
  TempHome home;
  TempDir t;
  FakeTools fake;
  fake.AddScript("sips", kSips);
  WriteFile(t / "Plain.app", 10);
  struct {
    std::string path, want;
  } cases[] = {
      {"Rel.app", "not an .app path: Rel.app"},
      {t / "Upper.App", "not an .app path: " + (t / "Upper.App")},
      {t / "Plain.app", "app bundle not found: " + (t / "Plain.app")},
      {t / "Missing.app", "app bundle not found: " + (t / "Missing.app")},
  };
  // This folder does exist, so only the upper-case ending can be the reason for its refusal;
  // Plain.app fails the other way, being a file with the right ending.
  MakeDir(t / "Upper.App");
  for (const auto& c : cases) {
    auto r = IconPNG(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.want);
  }
  // The refusal comes before the cache folder is created and before the converter, which is ready
  // to run, is started.
  EXPECT_FALSE(PathExists(cacheDir()));
  EXPECT_TRUE(fake.Calls("sips").empty());
}

// The prefix, 16 hex digits and a dash, depends on the path alone, so it finds each cached version
// of one bundle. The modification time after it makes the name of a single version. The digests
// are spelled out because another digest would no longer find icons already cached.
TEST(IconPNG, CacheKeyIsTheShortDigestOfThePathAndTheModificationTime) {
  TempHome home;
  EXPECT_EQ(iconCachePrefix("/Applications/Safari.app"), "c148a31a5278fa2b-");
  EXPECT_EQ(iconCachePath("/Applications/Photo Editor.app", 1700000000),
            home / "Library/Application Support/tarvolk/icons/3e2e7f19b67a5354-1700000000.png");
}

// Shows the order of the search: CFBundleIconFile with or without its ending, then
// CFBundleIconName, then AppIcon.icns, and last another file, here Editor.icns in Editor.app. A
// key that names a file that is not there is passed over rather than ending the search.
TEST(IconPNG, ConvertsTheFirstIconResourceThatExists) {
  struct {
    std::map<std::string, std::string> keys;
    std::vector<std::string> resources;
    bool binary;
    std::string converted;
  } cases[] = {
      {{{"CFBundleIconFile", "Icon"}}, {"Icon.icns", "AppIcon.icns"}, false, "Icon.icns"},
      {{{"CFBundleIconFile", "Art.ICNS"}}, {"Art.ICNS"}, true, "Art.ICNS"},
      {{{"CFBundleIconFile", "Gone"}, {"CFBundleIconName", "Named"}},
       {"Named.icns", "AppIcon.icns"},
       false,
       "Named.icns"},
      {{}, {"AppIcon.icns", "Editor.icns"}, true, "AppIcon.icns"},
      {{{"CFBundleIconFile", "Gone"}}, {"Editor.icns"}, false, "Editor.icns"},
  };
  // Home, bundle and tools are new in each round, so neither a cached icon nor a recorded call
  // carries over to the next case.
  for (const auto& c : cases) {
    TempHome home;
    TempDir apps;
    FakeTools fake;
    fake.AddScript("sips", kSips);
    std::string b = MakeBundle(apps.path(), "Editor.app", c.keys, c.resources, c.binary);
    std::string icns = b + "/Contents/Resources/" + c.converted;

    auto png = IconPNG(b);
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(*png, "PNG:" + icns);
    auto calls = fake.Calls("sips");
    ASSERT_EQ(calls.size(), 1u) << c.converted;
    // The size has to be settled before index 7 is read. Shell arguments count from 1, so
    // calls[0][5] is the script's "$6", the input, and calls[0][7] is its "$8", the output.
    ASSERT_EQ(calls[0].size(), 8u);
    // The scratch name is not known beforehand; it is taken from the call and then checked by
    // folder, prefix and ending.
    std::string scratch = calls[0][7];
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-s", "format", "png", "-Z", "64", icns, "--out",
                                                  scratch}));
    EXPECT_EQ(util::DirName(scratch), cacheDir());
    EXPECT_TRUE(util::StartsWith(util::BaseName(scratch), "icns-"));
    EXPECT_TRUE(util::EndsWith(scratch, ".png"));
    // Only the cached icon is left: the scratch output is gone.
    std::string cached = util::BaseName(iconCachePath(b, *util::ModTime(b)));
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{cached});
  }
}

// What counts is the image, not the exit status or the file name: a generator that leaves
// thumb.png and exits with 3 succeeds, one that exits with 0 and leaves nothing fails. Size
// decides too: the 5 bytes of "short" and the 4 of "tiny" are rejected, the 13 of "QL-other-name"
// accepted.
TEST(IconPNG, FallsBackToTheThumbnailGenerator) {
  struct {
    const char* sips;  // null: no converter at all
    const char* qlmanage;
    bool ok;
  } cases[] = {
      {nullptr, kQlmanage, true},
      {"exit 1", kQlmanage, true},
      {"printf 'short' > \"$8\"", kQlmanage, true},  // too small to be an image
      {nullptr, R"(printf 'QL-other-name' > "$5/thumb.png"; printf x > "$5/a.txt"; exit 3)", true},
      {nullptr, "exit 0", false},
      {nullptr, R"(printf 'tiny' > "$5/$(basename "$6").png")", false},
  };
  for (const auto& c : cases) {
    TempHome home;
    TempDir apps;
    FakeTools fake;
    if (c.sips) fake.AddScript("sips", c.sips);
    fake.AddScript("qlmanage", c.qlmanage);
    std::string b = MakeBundle(apps.path(), "Tool.app", {}, {"AppIcon.icns"});

    auto png = IconPNG(b);
    auto calls = fake.Calls("qlmanage");
    ASSERT_EQ(calls.size(), 1u) << c.qlmanage;
    ASSERT_EQ(calls[0].size(), 6u);
    // The fifth argument is the folder the generator writes to, "$5" in the scripts.
    std::string out = calls[0][4];
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-t", "-s", "64", "-o", out, b}));
    EXPECT_EQ(util::DirName(out), cacheDir());
    EXPECT_TRUE(util::StartsWith(util::BaseName(out), "ql-"));
    // The scratch folder is gone after failure as well as success.
    EXPECT_FALSE(PathExists(out));
    if (c.ok) {
      ASSERT_TRUE(png) << png.error().message;
      EXPECT_TRUE(util::StartsWith(*png, "QL")) << *png;
      EXPECT_EQ(CacheFiles().size(), 1u);
    } else {
      ASSERT_FALSE(png);
      EXPECT_EQ(png.error().message, "quick look thumbnail failed for " + b);
      EXPECT_TRUE(CacheFiles().empty());
    }
  }
}

// Calls the two steps directly, as they take a time limit and a scratch folder; no cache is
// involved, hence no TempHome. With `exec` the sleep replaces the shell, so the kill hits the
// sleeping process itself and leaves no child behind.
TEST(IconPNG, ATimedOutToolIsKilledAndCountsAsAFailure) {
  TempDir apps, scratch;
  FakeTools fake;
  fake.AddScript("sips", "exec sleep 60");
  fake.AddScript("qlmanage", "exec sleep 60");
  std::string b = MakeBundle(apps.path(), "Slow.app", {}, {"AppIcon.icns"});

  auto icns = iconFromICNS(b, scratch.path(), 200);
  ASSERT_FALSE(icns);
  EXPECT_EQ(icns.error().message, "no usable .icns in " + b + "/Contents/Resources");
  auto ql = iconFromQuickLook(b, scratch.path(), 200);
  ASSERT_FALSE(ql);
  EXPECT_EQ(ql.error().message, "quick look thumbnail failed for " + b);
  EXPECT_EQ(fake.Calls("sips").size(), 1u);
  EXPECT_EQ(fake.Calls("qlmanage").size(), 1u);
  EXPECT_TRUE(util::ListDir(scratch.path())->empty());
}

// The 0.3 second sleep keeps the first rendering under way while the other nine requests come in;
// they must wait for its result instead of starting sips again.
TEST(IconPNG, ConcurrentRequestsShareOneRendering) {
  TempHome home;
  TempDir apps;
  FakeTools fake;
  fake.AddScript("sips", std::string("sleep 0.3\n") + kSips);
  std::string b = MakeBundle(apps.path(), "Busy.app", {}, {"AppIcon.icns"});

  constexpr int kN = 10;
  // Sized before the threads start: each writes only its own element, so no lock is needed.
  std::vector<Result<std::string>> got(kN);
  // The count must equal the number of threads, or arrive_and_wait would never return.
  std::latch start(kN);
  {
    // Leaving this block joins the threads, which makes it safe to read `got` below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kN; i++) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = IconPNG(b);
      });
    }
  }
  EXPECT_EQ(fake.Calls("sips").size(), 1u);
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(*g, "PNG:" + b + "/Contents/Resources/AppIcon.icns");
  }
}

TEST(IconPNG, ServesTheCacheUntilTheBundleChanges) {
  TempHome home;
  TempDir apps;
  FakeTools fake;
  fake.AddScript("sips", kSips);
  std::string b = MakeBundle(apps.path(), "Notes Pro.app", {}, {"AppIcon.icns"});
  // A set age in the past makes sure that the later change to 1 gives another modification time,
  // and so another cache name.
  SetAge(b, 2);

  ASSERT_TRUE(IconPNG(b));
  std::string first = iconCachePath(b, *util::ModTime(b));
  struct stat st;
  ASSERT_EQ(stat(cacheDir().c_str(), &st), 0);
  // Folder and file are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Has a digest other than this bundle's, so replacing the bundle's icon must not touch it.
  std::string other = util::JoinPath(cacheDir(), "0123456789abcdef-5.png");
  WriteFile(other, 30);

  // A later request reads the cached file, whatever it holds.
  WriteText(first, "cached image bytes");
  auto again = IconPNG(b);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "cached image bytes");
  EXPECT_EQ(fake.Calls("sips").size(), 1u);

  // An updated bundle gets a new file; its old one goes, others stay.
  SetAge(b, 1);
  auto fresh = IconPNG(b);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, "PNG:" + b + "/Contents/Resources/AppIcon.icns");
  EXPECT_EQ(fake.Calls("sips").size(), 2u);
  std::string second = iconCachePath(b, *util::ModTime(b));
  EXPECT_NE(first, second);
  EXPECT_FALSE(PathExists(first));
  EXPECT_TRUE(PathExists(second));
  EXPECT_TRUE(PathExists(other));
}

// The new icon takes one of the 500 places, which leaves 499 for the others: files 0 to 498 stay,
// 499 to 599 go.
TEST(IconPNG, PruningKeepsTheNewestFiveHundred) {
  TempHome home;
  TempDir apps;
  FakeTools fake;
  fake.AddScript("sips", kSips);
  std::string b = MakeBundle(apps.path(), "New.app", {}, {"AppIcon.icns"});
  // 600 icons of other bundles, one minute apart; file i is i minutes old.
  for (int i = 0; i < 600; i++) {
    WriteFile(util::JoinPath(cacheDir(), util::Format("%016d-1.png", i)), 20, 1 + i / 1440.0);
  }
  // Same prefix as the bundle but another time, which marks it as an outdated icon of that bundle.
  std::string superseded = util::JoinPath(cacheDir(), iconCachePrefix(b) + "12.png");
  WriteFile(superseded, 20, 5);
  MakeDir(util::JoinPath(cacheDir(), "a-folder"));

  ASSERT_TRUE(IconPNG(b));
  auto names = CacheFiles();
  EXPECT_EQ(names.size(), 501u);  // 500 files and the folder
  EXPECT_FALSE(PathExists(superseded));
  EXPECT_TRUE(PathExists(util::JoinPath(cacheDir(), "a-folder")));
  EXPECT_TRUE(PathExists(iconCachePath(b, *util::ModTime(b))));
  for (int i = 0; i < 600; i++) {
    bool kept = PathExists(util::JoinPath(cacheDir(), util::Format("%016d-1.png", i)));
    EXPECT_EQ(kept, i < 499) << i;
  }
}

}  // namespace
}  // namespace tarvolk::inventory
