// The places of a Linux desktop: what each category lists in a home laid
// out like one, what a clean of it removes, and the protected tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clean/executor.h"
#include "clean/rules.h"
#include "platform/places.h"
#include "prefs/prefs.h"
#include "scan/scan.h"
#include "support/support.h"

namespace tarvolk {
namespace {

using testing::MakeDir;
using testing::PathExists;
using testing::ReadText;
using testing::ScopedEnv;
using testing::Symlink;
using testing::TempHome;
using testing::WriteFile;
using testing::WriteText;

// A Linux layout with the XDG folders at their defaults below the test's home.
class LinuxHome : public ::testing::Test {
 protected:
  std::string h(const std::string& rel) const { return home / rel; }

  ScopedEnv layout_{"TARVOLK_PLATFORM", "linux"};
  TempHome home;
  ScopedEnv cache_{"XDG_CACHE_HOME", home / ".cache"};
  ScopedEnv config_{"XDG_CONFIG_HOME", home / ".config"};
  ScopedEnv data_{"XDG_DATA_HOME", home / ".local/share"};
  ScopedEnv state_{"XDG_STATE_HOME", home / ".local/state"};
};

std::vector<std::string> paths(const std::vector<model::Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LinuxHome, EachCategoryListsAndCleansItsOwnPlaces) {
  // Junk of every home category, and things that are not junk beside it.
  for (const char* rel : {".cache/thumbnails/large/a.png",
                          ".cache/mozilla/x",
                          ".cache/pip/http/1",
                          ".cache/go-build/00/a",
                          ".cache/JetBrains/IdeaIC/caches/x",
                          ".npm/_cacache/index",
                          ".cargo/registry/cache/c.crate",
                          "go/pkg/mod/cache/download/m.zip",
                          ".config/Code/CachedData/x",
                          ".local/state/nvim/log",
                          ".local/state/app/app.log",
                          ".local/state/app/app.log.1.gz",
                          ".local/state/bash/history",
                          ".xsession-errors",
                          ".local/share/Trash/files/old.txt",
                          ".local/share/Trash/info/old.txt.trashinfo",
                          "Downloads/tool.deb",
                          "Downloads/App.AppImage",
                          "Downloads/notes.txt",
                          "Downloads/disk.dmg",
                          "Documents/keep.txt",
                          ".config/app/settings"}) {
    WriteFile(h(rel), 10);
  }
  struct Row {
    std::string cat;
    std::vector<std::string> want;  // below the home
  };
  const Row rows[] = {
      {"user-caches",
       {".cache/JetBrains", ".cache/go-build", ".cache/mozilla", ".cache/pip",
        ".cache/thumbnails"}},
      {"developer",
       {".cache/JetBrains", ".cache/go-build", ".cache/pip", ".cargo/registry/cache",
        ".config/Code/CachedData", ".npm/_cacache", "go/pkg/mod/cache/download"}},
      {"user-logs",
       {".local/state/app/app.log", ".local/state/app/app.log.1.gz", ".xsession-errors"}},
      {"trash", {".local/share/Trash"}},
      {"downloads-junk", {"Downloads/App.AppImage", "Downloads/tool.deb"}},
  };
  for (const auto& row : rows) {
    // The developer caches of the cache folder are counted once, as developer items.
    std::vector<std::string> want;
    for (const auto& rel : row.want) {
      if (row.cat == "user-caches" &&
          (rel == ".cache/JetBrains" || rel == ".cache/go-build" || rel == ".cache/pip")) {
        continue;
      }
      want.push_back(h(rel));
    }
    scan::Options opts;
    opts.Categories = {row.cat};
    auto items = scan::Run(opts);
    EXPECT_EQ(paths(items), want) << row.cat;
    for (const auto& it : items) EXPECT_TRUE(clean::Cleanable(it.Path, it.Category)) << it.Path;
  }
  // A clean of every listed item takes them away and nothing else. (Only
  // the home's categories: the system's are the machine's own folders.)
  scan::Options home_cats;
  for (const auto& row : rows) home_cats.Categories.push_back(row.cat);
  auto items = scan::Run(home_cats);
  ASSERT_FALSE(items.empty());
  for (const auto& it : items) ASSERT_TRUE(it.Path.starts_with(home.path() + "/")) << it.Path;
  auto s = clean::Clean(items, clean::kShred, true, {});
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(s.Skipped, 0);
  for (const char* gone : {".cache/mozilla", ".cache/pip", ".xsession-errors", "Downloads/tool.deb",
                           ".local/share/Trash/files/old.txt", ".npm/_cacache"}) {
    EXPECT_FALSE(PathExists(h(gone))) << gone;
  }
  for (const char* kept : {".local/state/bash/history", "Downloads/notes.txt", "Downloads/disk.dmg",
                           "Documents/keep.txt", ".config/app/settings", ".local/state/nvim/log",
                           ".cache", ".local/share/Trash", ".npm"}) {
    EXPECT_TRUE(PathExists(h(kept))) << kept;
  }
}

TEST_F(LinuxHome, OnlyTheSystemsCategoriesAreOffered) {
  for (const char* cat : {"ios-backups", "mail-junk", "photos-junk", "saved-state"}) {
    EXPECT_FALSE(platform::OffersCategory(cat)) << cat;
  }
  for (const char* cat : {"user-caches", "system-logs", "developer", "trash", "custom"}) {
    EXPECT_TRUE(platform::OffersCategory(cat)) << cat;
  }
  scan::Options opts;
  opts.Categories = {"saved-state", "ios-backups"};
  MakeDir(h("Library/Saved Application State/x"));
  EXPECT_TRUE(scan::Run(opts).empty());
  {
    ScopedEnv mac("TARVOLK_PLATFORM", "macos");
    EXPECT_TRUE(platform::OffersCategory("ios-backups"));
    EXPECT_EQ(platform::TrashDir(), h(".Trash"));
  }
  EXPECT_EQ(platform::TrashDir(), h(".local/share/Trash"));
}

TEST_F(LinuxHome, SystemFoldersOtherHomesAndWholeXdgFoldersAreRefused) {
  const std::string other = "/home/" + std::string("someone-else");
  struct Case {
    std::string path;
    std::string want;  // Validate's message prefix, "" when accepted
  };
  const Case cases[] = {
      {"/etc/passwd", "protected path"},
      {"/ETC/passwd", "protected path"},
      {"/usr/lib/x", "protected path"},
      {"/usr/local/lib/x", "protected path"},
      {"/boot/vmlinuz", "protected path"},
      {"/lib64/ld.so", "protected path"},
      {"/opt/app", "protected path"},
      {"/proc/1", "protected path"},
      {"/root/.cache/x", "protected path"},
      {"/run/user", "protected path"},
      {"/srv/www", "protected path"},
      {"/sys/kernel", "protected path"},
      {"/snap/core", "protected path"},
      {"/var/lib/dpkg/status", "protected path"},
      {"/var/spool/cron", "protected path"},
      {"/var/log/journal/abc/system.journal", "protected path"},
      {"/var/log", "protected path"},
      {"/var/cache", "protected path"},
      {"/var", "protected path"},
      {"/home", "protected path"},
      {other, "protected path"},
      {"/HOME/Someone-Else", "protected path"},
      {home.path(), "protected path"},
      {h(".cache"), "protected path"},
      {h(".config"), "protected path"},
      {h(".local/share"), "protected path"},
      {h(".local/state"), "protected path"},
      {h("Downloads"), "protected path"},
      {h(".local/share/Trash/files/x"), ""},
      {"/var/cache/apt/archives/x.deb", ""},
      {"/var/log/syslog.2.gz", ""},
      {h(".cache/x"), ""},
      {h(".config/x"), "path is outside allowed roots"},
      {h("Documents/x"), "path is outside allowed roots"},
  };
  const auto roots = clean::Roots();
  for (const auto& c : cases) {
    auto r = clean::Validate(c.path, roots);
    EXPECT_EQ(r ? "" : r.error().message.substr(0, c.want.size()), c.want) << c.path;
  }
  // Keys and mail are never cleaned, even inside a cleaning root's reach.
  EXPECT_TRUE(clean::blocksSystemSafety(h(".ssh/id_ed25519"), "custom"));
  EXPECT_TRUE(clean::blocksSystemSafety(h(".local/share/keyrings/login.keyring"), "custom"));
  EXPECT_FALSE(clean::blocksSystemSafety(h(".cache/x"), "user-caches"));
}

TEST_F(LinuxHome, ACacheFolderLinkedToASystemFolderAdmitsNothing) {
  // The cache folder leads to /etc: nothing is listed, and a clean of what
  // it would reach is refused (a dry run: nothing here may touch /etc).
  Symlink("/etc", h(".cache"));
  scan::Options opts;
  opts.Categories = {"user-caches"};
  EXPECT_TRUE(scan::Run(opts).empty());
  auto s =
      clean::Clean({{h(".cache/passwd"), 1, 1, "user-caches", "", ""}}, clean::kShred, false, {});
  EXPECT_EQ(s.Removed, 0);
  EXPECT_EQ(s.Failed, 1);
  // A link in the Downloads folder to another user's home is removed as a
  // link, never followed.
  MakeDir(h("elsewhere/keep"));
  Symlink(h("elsewhere"), h("Downloads/setup.deb"));
  opts.Categories = {"downloads-junk"};
  EXPECT_TRUE(scan::Run(opts).empty());
}

TEST_F(LinuxHome, RotatedSystemLogsOnly) {
  testing::TempDir logs;
  for (const char* rel :
       {"syslog", "syslog.1", "syslog.2.gz", "apt/history.log", "apt/history.log.1.gz",
        "messages-20250101", "kern.log", "dpkg.log.old"}) {
    WriteFile(logs / rel, 10);
  }
  auto items = scan::scanLogFiles(logs.path(), "system-logs", true, 0);
  EXPECT_EQ(paths(items),
            (std::vector<std::string>{logs / "apt/history.log.1.gz", logs / "dpkg.log.old",
                                      logs / "messages-20250101", logs / "syslog.1",
                                      logs / "syslog.2.gz"}));
}

TEST_F(LinuxHome, PreferencesMoveToTheConfigFolderOnce) {
  const std::string old = h("Library/Application Support/tarvolk/prefs.json");
  WriteText(old, R"({"theme":"dark"})");
  EXPECT_EQ(prefs::PrefsPath(), h(".config/tarvolk/prefs.json"));
  auto first = prefs::Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Theme, "dark");
  EXPECT_EQ(first->MovedFrom, old);
  auto notes = prefs::IgnoredEntries(*first);
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].find(old), std::string::npos);
  EXPECT_EQ(ReadText(prefs::PrefsPath()), R"({"theme":"dark"})");
  WriteText(old, R"({"theme":"light"})");
  auto second = prefs::Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Theme, "dark");
  EXPECT_EQ(second->MovedFrom, "");
}

}  // namespace
}  // namespace tarvolk
