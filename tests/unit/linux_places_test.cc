// The places of a Linux desktop: what each category lists in a home laid
// out like one, what a clean of it removes, and the protected tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clean/executor.h"
#include "clean/restore.h"
#include "clean/rules.h"
#include "inventory/desktop_entries.h"
#include "platform/places.h"
#include "prefs/prefs.h"
#include "scan/leftovers.h"
#include "scan/scan.h"
#include "support/support.h"
#include "support/trees.h"

namespace tarvolk {
namespace {

using testing::MakeDir;
using testing::PathExists;
using testing::PrivateTmpfs;
using testing::ReadText;
using testing::ScopedEnv;
using testing::Symlink;
using testing::TempHome;
using testing::WriteFile;
using testing::WriteText;

// A Linux layout with the XDG folders at their defaults below the test's home.
class LinuxHome : public ::testing::Test {
 protected:
  // Turns a path relative to the test's home into a full one, so the tables below can hold short
  // names such as ".cache/x".
  std::string h(const std::string& rel) const { return home / rel; }

  // Members are built in this order, and it matters: the layout is chosen first, then the home is
  // made, and the four XDG variables take their values from it. They are undone in reverse, so the
  // environment is put back before the home goes.
  ScopedEnv layout_{"TARVOLK_PLATFORM", "linux"};
  TempHome home;
  // The XDG variables are set outright, even though they hold the usual defaults. Values inherited
  // from the shell that runs the tests would otherwise send scans and cleans to folders outside
  // the test's home.
  ScopedEnv cache_{"XDG_CACHE_HOME", home / ".cache"};
  ScopedEnv config_{"XDG_CONFIG_HOME", home / ".config"};
  ScopedEnv data_{"XDG_DATA_HOME", home / ".local/share"};
  ScopedEnv state_{"XDG_STATE_HOME", home / ".local/state"};
};

// Sorts the paths, so no test depends on the order in which a scan finds things. An expected list
// compared with this must be in byte order too, where capitals come before small letters:
// ".cache/JetBrains" before ".cache/go-build".
std::vector<std::string> paths(const std::vector<model::Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Path);
  std::sort(out.begin(), out.end());
  return out;
}

// First scans each category alone against its row, then scans all the rows' categories together
// and shreds the result, checking both what went and what stayed.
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
    // Written in sorted order, since it is compared as it stands with the sorted result of
    // paths().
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
      // Leaves three of the five user-caches folders out of that row's expectation, so only
      // .cache/mozilla and .cache/thumbnails remain. The same three stay in the developer row,
      // where they must appear.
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
    // Listing and cleaning decide separately what is allowed. An item that a scan offers but a
    // clean would refuse shows up here, with its path.
    for (const auto& it : items) EXPECT_TRUE(clean::Cleanable(it.Path, it.Category)) << it.Path;
  }
  // A clean of every listed item takes them away and nothing else. (Only
  // the home's categories: the system's are the machine's own folders.)
  scan::Options home_cats;
  for (const auto& row : rows) home_cats.Categories.push_back(row.cat);
  auto items = scan::Run(home_cats);
  ASSERT_FALSE(items.empty());
  // An assertion and not an expectation, because the next step really deletes: a path outside the
  // test's home has to end the test before the shred starts.
  for (const auto& it : items) ASSERT_TRUE(it.Path.starts_with(home.path() + "/")) << it.Path;
  // The third argument makes the run real; with false it is a dry run. Shredding leaves no copy in
  // the Trash, which matters here because the Trash is itself among the items.
  auto s = clean::Clean(items, clean::kShred, true, {});
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(s.Skipped, 0);
  // The Trash is emptied, not removed: its old.txt must be gone here, while the list below expects
  // the .local/share/Trash folder itself to stay. In the same way .npm/_cacache goes and its
  // parent .npm stays.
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
  // Asking for a category by name must not get round the platform's choice. The macOS folder made
  // below really exists in this home, so an empty result comes from the layout and not from a lack
  // of files.
  scan::Options opts;
  opts.Categories = {"saved-state", "ios-backups"};
  MakeDir(h("Library/Saved Application State/x"));
  EXPECT_TRUE(scan::Run(opts).empty());
  {
    // Switches the layout for this block only. The expectations in it and the one after it hold
    // only if the layout is looked up again on each call, so a cached value would fail here.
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
  // The rows in capitals, /ETC/passwd and /HOME/Someone-Else, require protection to ignore case.
  // The XDG folders, Downloads and .var/app stand in the table as whole folders, which are refused
  // as such. The last two rows are refused for another reason: nothing protects them, but no
  // cleaning root covers them either.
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
      {h(".config/x"), ""},
      {h(".local/share/x"), ""},
      {h(".var/app/org.x.Y"), ""},
      {h(".var/app"), "protected path"},
      {h(".themes/x"), "path is outside allowed roots"},
      {h("Documents/x"), "path is outside allowed roots"},
  };
  // Taken inside the test body, when the fixture has already set the home and the XDG variables
  // from which the rows are built.
  const auto roots = clean::Roots();
  for (const auto& c : cases) {
    auto r = clean::Validate(c.path, roots);
    EXPECT_EQ(r ? "" : r.error().message.substr(0, c.want.size()), c.want) << c.path;
  }
  // Keys and mail are never cleaned, even inside a cleaning root's reach.
  EXPECT_TRUE(clean::blocksSystemSafety(h(".ssh/id_ed25519"), "custom"));
  EXPECT_TRUE(clean::blocksSystemSafety(h(".local/share/keyrings/login.keyring"), "custom"));
  // The counterpart of the two lines above: an ordinary cache file must not be blocked, or a check
  // that blocks everything would pass.
  EXPECT_FALSE(clean::blocksSystemSafety(h(".cache/x"), "user-caches"));
}

TEST_F(LinuxHome, ACacheFolderLinkedToASystemFolderAdmitsNothing) {
  // The cache folder leads to /etc: nothing is listed, and a clean of what
  // it would reach is refused (a dry run: nothing here may touch /etc).
  Symlink("/etc", h(".cache"));
  scan::Options opts;
  opts.Categories = {"user-caches"};
  EXPECT_TRUE(scan::Run(opts).empty());
  // The item is written by hand, since the scan lists none. That sends the path straight to the
  // clean's own check, which has to refuse it without relying on the scan, and the refusal counts
  // as one failure and not as a skip.
  auto s =
      clean::Clean({{h(".cache/passwd"), 1, 1, "user-caches", "", ""}}, clean::kShred, false, {});
  EXPECT_EQ(s.Removed, 0);
  EXPECT_EQ(s.Failed, 1);
  // A link in the Downloads folder to another user's home is removed as a
  // link, never followed.
  MakeDir(h("elsewhere/keep"));
  Symlink(h("elsewhere"), h("Downloads/setup.deb"));
  opts.Categories = {"downloads-junk"};
  // The link has a name that would match as an installer, like tool.deb in the first test, yet it
  // must not be listed.
  EXPECT_TRUE(scan::Run(opts).empty());
}

TEST_F(LinuxHome, RotatedSystemLogsOnly) {
  // A folder of its own stands in for the system's log folder. The scan function is given the
  // folder directly, so the machine's real logs play no part.
  testing::TempDir logs;
  for (const char* rel :
       {"syslog", "syslog.1", "syslog.2.gz", "apt/history.log", "apt/history.log.1.gz",
        "messages-20250101", "kern.log", "dpkg.log.old"}) {
    WriteFile(logs / rel, 10);
  }
  // Of the eight files five count as rotated: those ending in a number, in a number and .gz, in a
  // dash and digits, or in .old. The live syslog, kern.log and apt/history.log must be left out.
  // The apt file in the result shows that folders below the given one are searched as well.
  auto items = scan::scanLogFiles(logs.path(), "system-logs", true, 0);
  EXPECT_EQ(paths(items),
            (std::vector<std::string>{logs / "apt/history.log.1.gz", logs / "dpkg.log.old",
                                      logs / "messages-20250101", logs / "syslog.1",
                                      logs / "syslog.2.gz"}));
}

TEST_F(LinuxHome, PreferencesMoveToTheConfigFolderOnce) {
  // The settings file at its macOS place, which the first read under the Linux layout has to find
  // and carry over.
  const std::string old = h("Library/Application Support/tarvolk/prefs.json");
  WriteText(old, R"({"theme":"dark"})");
  EXPECT_EQ(prefs::PrefsPath(), h(".config/tarvolk/prefs.json"));
  auto first = prefs::Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Theme, "dark");
  // Set only by the read that did the move. The second read below expects it empty, so the user is
  // told of the move once.
  EXPECT_EQ(first->MovedFrom, old);
  auto notes = prefs::IgnoredEntries(*first);
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].find(old), std::string::npos);
  // The text arrives byte for byte, not parsed and written out again.
  EXPECT_EQ(ReadText(prefs::PrefsPath()), R"({"theme":"dark"})");
  // Puts a different theme at the old place. If the second read looked there again it would return
  // "light" and overwrite what the user has now.
  WriteText(old, R"({"theme":"light"})");
  auto second = prefs::Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Theme, "dark");
  EXPECT_EQ(second->MovedFrom, "");
}

// A .trashinfo as the file manager reads it.
struct TrashInfo {
  // Stays false until the whole file has been read without objection. When it is false, path may
  // hold just the part decoded so far.
  bool valid = false;
  // Absolute in the home Trash, relative to the volume's top in a volume's own Trash.
  std::string path;  // percent-decoded
  std::string date;
};

// A strict reader, written apart from the code under test, so that a mistake in how the file is
// written isn't hidden by the same mistake in how it is read. It rejects a file without the header
// line, without either key, or with a character in the path that should have been encoded.
TrashInfo ReadTrashInfo(const std::string& file) {
  TrashInfo out;
  const std::string text = ReadText(file);
  if (!text.starts_with("[Trash Info]\n")) return out;
  // The newline in front ties each key to the start of a line, so "Path=" inside a value doesn't
  // match. The newline that ends the header serves the first key.
  size_t p = text.find("\nPath="), d = text.find("\nDeletionDate=");
  if (p == std::string::npos || d == std::string::npos) return out;
  // The 6 skips "\nPath=". For "[Trash Info]\nPath=/x\n" p is 12, the value starts at 18 and the
  // next newline is at 20, so the length is 20 - 12 - 6 = 2, which gives "/x".
  const std::string raw = text.substr(p + 6, text.find('\n', p + 1) - p - 6);
  for (size_t i = 0; i < raw.size(); i++) {
    // isalnum is defined only for values of an unsigned char. A raw UTF-8 byte may be negative as
    // a plain char.
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    // Only the unreserved characters and "/" may stand for themselves.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      // "%20" becomes the byte 0x20, a space. The loop's own step passes the percent sign and the
      // extra 2 passes the digits. A percent sign with fewer than two characters after it doesn't
      // get here and makes the file invalid.
      out.path.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (std::isalnum(c) ||
               std::string_view("-._~/").find(raw[i]) != std::string_view::npos) {
      out.path.push_back(raw[i]);
    } else {
      return out;
    }
  }
  // The 14 skips "\nDeletionDate=". If this is the last line and has no newline at its end, the
  // computed length is huge and substr stops at the end of the text.
  out.date = text.substr(d + 14, text.find('\n', d + 1) - d - 14);
  out.valid = true;
  return out;
}

// The seconds since the epoch of a DeletionDate read as local time; -1 when
// it is not YYYY-MM-DDThh:mm:ss.
int64_t LocalSeconds(const std::string& date) {
  struct tm tm {};
  const char* end = strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // The length is checked as well because strptime also takes shorter numbers, such as a month of
  // one digit. The full form has 19 characters.
  if (end == nullptr || *end != '\0' || date.size() != 19) return -1;
  // Lets mktime work out whether summer time applies. The zero from the initialiser would claim
  // that it doesn't.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// The sorted names of a folder's direct entries. Through the error code a folder that can't be
// opened gives an empty list instead of an exception, so an empty result means either an empty
// folder or none at all.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Follows six items through a whole round: filed into the Trash, checked there with a separate
// reader, one put back by hand as a file manager would, the others through Restore.
TEST_F(LinuxHome, ACleanFilesEachItemIntoTheTrashTheDesktopShows) {
  // Local time far from UTC, so a date written in UTC shows.
  ScopedEnv tz("TZ", "Asia/Kathmandu");
  // Makes the C library take up the new TZ. The zone is 5 hours 45 minutes ahead of UTC, so a date
  // written in UTC but read as local time would come out 20700 seconds too early and fail the
  // check against the start time.
  tzset();
  struct Row {
    std::string rel;      // below the home
    std::string content;  // "" for a folder
  };
  // Each name tests something: a space, an ampersand and a percent sign that need encoding, bytes
  // beyond ASCII, two files called dup that compete for one name in the Trash, and a folder.
  const Row rows[] = {
      {".cache/plain.txt", "plain"},      {".cache/spaced name & 100%.bin", "odd"},
      {".cache/\xc3\xbc-umlaut", "utf8"}, {".cache/a/dup", "first"},
      {".cache/b/dup", "second"},         {".cache/folder", ""},
  };
  std::vector<model::Item> items;
  for (const auto& r : rows) {
    if (r.content.empty()) {
      WriteText(h(r.rel + "/inside"), "in");
    } else {
      WriteText(h(r.rel), r.content);
    }
    items.push_back({h(r.rel), 1, 1, "user-caches", "", ""});
  }
  const std::string trash = h(".local/share/Trash");
  // The dates in the Trash have whole seconds, as time() has, so the two readings around the clean
  // bound them exactly, even when it ends in the second it began.
  const int64_t before = time(nullptr);
  auto s = clean::Clean(items, clean::kQuarantine, true, {});
  const int64_t after = time(nullptr);
  ASSERT_EQ(s.Removed, static_cast<int>(items.size())) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(s.QuarantineDir, trash);
  EXPECT_FALSE(s.Run.empty());
  // Only files/ and info/: no folder of our own that the desktop would show as one item.
  EXPECT_EQ(Names(trash), (std::vector<std::string>{"files", "info"}));
  const auto filed = Names(trash + "/files");
  // Six items must give six names. Had the second dup replaced the first there would be five.
  ASSERT_EQ(filed.size(), items.size());
  std::vector<std::string> originals;
  for (const auto& name : filed) {
    // An item and its record are tied by name alone: files/NAME belongs to info/NAME.trashinfo.
    TrashInfo info = ReadTrashInfo(trash + "/info/" + name + ".trashinfo");
    ASSERT_TRUE(info.valid) << name;
    const int64_t at = LocalSeconds(info.date);
    EXPECT_GE(at, before) << info.date;
    EXPECT_LE(at, after) << info.date;
    originals.push_back(info.path);
  }
  // Together with the loop above this rules out a stray record that has no item.
  EXPECT_EQ(Names(trash + "/info").size(), filed.size());
  std::sort(originals.begin(), originals.end());
  std::vector<std::string> want;
  for (const auto& r : rows) want.push_back(h(r.rel));
  std::sort(want.begin(), want.end());
  // Compares the recorded places and not the filed names, since one of the two dup files has to be
  // filed under another name.
  EXPECT_EQ(originals, want);
  for (const auto& r : rows) EXPECT_FALSE(PathExists(h(r.rel))) << r.rel;

  // Put back as the file manager does: move the item to its Path, delete its .trashinfo.
  const std::string first = filed[0];
  const std::string back = ReadTrashInfo(trash + "/info/" + first + ".trashinfo").path;
  ASSERT_EQ(rename((trash + "/files/" + first).c_str(), back.c_str()), 0);
  ASSERT_EQ(unlink((trash + "/info/" + first + ".trashinfo").c_str()), 0);
  EXPECT_TRUE(PathExists(back));

  // The rest comes back through the journal, each without its .trashinfo.
  auto r = clean::Restore(s.Run, {}, true);
  ASSERT_TRUE(r) << r.error().message;
  // Five of the six: the one moved by hand is no longer in the Trash.
  EXPECT_EQ(r->Restored, static_cast<int>(items.size()) - 1);
  EXPECT_EQ(r->Items.size(), items.size() - 1);  // the one back at its place is left out
  // The item moved back by hand must not be reported as missing, nor as a conflict with the file
  // now at its place.
  EXPECT_EQ(r->Failed + r->Missing + r->Conflicts, 0);
  // Goes over all six rows, so it also shows that the restore left the hand-moved item intact.
  for (const auto& row : rows) {
    if (row.content.empty()) {
      EXPECT_EQ(ReadText(h(row.rel + "/inside")), "in");
    } else {
      EXPECT_EQ(ReadText(h(row.rel)), row.content) << row.rel;
    }
  }
  EXPECT_TRUE(Names(trash + "/files").empty());
  EXPECT_TRUE(Names(trash + "/info").empty());
  // A run with nothing left to restore is no longer offered.
  EXPECT_TRUE(clean::QuarantineRuns().empty());
}

// A name counts as taken if it is in use in either folder, files/ or info/. The three prepared
// cases cover both together and each one alone.
TEST_F(LinuxHome, ATakenNameInTheTrashIsNeverReplaced) {
  const std::string trash = h(".local/share/Trash");
  // Another item with its .trashinfo, an item without one, a .trashinfo
  // without its item: each holds its name.
  WriteText(trash + "/files/a.txt", "theirs");
  WriteText(trash + "/info/a.txt.trashinfo", "their info");
  WriteText(trash + "/files/b.txt", "orphan");
  WriteText(trash + "/info/c.txt.trashinfo", "claimed");
  std::vector<model::Item> items;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    WriteText(h(std::string(".cache/") + n), std::string("mine ") + n);
    items.push_back({h(std::string(".cache/") + n), 1, 1, "user-caches", "", ""});
  }
  auto s = clean::Clean(items, clean::kQuarantine, true, {});
  ASSERT_EQ(s.Removed, 3) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(ReadText(trash + "/files/a.txt"), "theirs");
  EXPECT_EQ(ReadText(trash + "/info/a.txt.trashinfo"), "their info");
  EXPECT_EQ(ReadText(trash + "/files/b.txt"), "orphan");
  // The orphan must not be given a record: it would describe our item while naming theirs.
  EXPECT_FALSE(PathExists(trash + "/info/b.txt.trashinfo"));
  EXPECT_EQ(ReadText(trash + "/info/c.txt.trashinfo"), "claimed");
  // Nor may our item slip in under a name that only a record holds, since it would then be tied to
  // someone else's Path.
  EXPECT_FALSE(PathExists(trash + "/files/c.txt"));
  for (const char* n : {"a", "b", "c"}) {
    // The number goes before the extension, so a.txt is filed as a-1.txt and keeps its type.
    const std::string name = std::string(n) + "-1.txt";
    EXPECT_EQ(ReadText(trash + "/files/" + name), std::string("mine ") + n + ".txt");
    // The record keeps the original name a.txt, so a restore doesn't bring back the changed one.
    EXPECT_EQ(ReadTrashInfo(trash + "/info/" + name + ".trashinfo").path,
              h(std::string(".cache/") + n + ".txt"));
  }
}

TEST_F(LinuxHome, EmptyingTheTrashTakesItemsWithTheirInfoAndKeepsTheRunsOwn) {
  const std::string trash = h(".local/share/Trash");
  // The Trash before the run holds a proper pair, a record without its item, an item without its
  // record and the directorysizes cache. Emptying it has to clear them all.
  WriteText(trash + "/files/old.txt", "old");
  WriteText(trash + "/info/old.txt.trashinfo", "[Trash Info]\nPath=/x/old.txt\n");
  WriteText(trash + "/info/ghost.trashinfo", "[Trash Info]\nPath=/x/ghost\n");
  WriteText(trash + "/files/orphan", "no info");
  WriteText(trash + "/directorysizes", "3 0 old\n");
  WriteText(h(".cache/fresh"), "fresh");
  // One run both files an item into the Trash and empties that same Trash. What it has just filed
  // must survive, whereas everything that lay there before has to go.
  auto s = clean::Clean(
      {{h(".cache/fresh"), 5, 1, "user-caches", "", ""}, {trash, 100, 3, "trash", "", ""}},
      clean::kQuarantine, true, {});
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(Names(trash + "/files"), (std::vector<std::string>{"fresh"}));
  EXPECT_EQ(Names(trash + "/info"), (std::vector<std::string>{"fresh.trashinfo"}));
  EXPECT_FALSE(PathExists(trash + "/directorysizes"));
  // The run's item is still recoverable.
  ASSERT_TRUE(clean::Restore(s.Run, {}, true));
  EXPECT_EQ(ReadText(h(".cache/fresh")), "fresh");
  // A shred run empties it all.
  WriteText(trash + "/files/again", "x");
  WriteText(trash + "/info/again.trashinfo", "[Trash Info]\n");
  // With nothing filed by the run itself there is nothing to spare, so both folders must end up
  // empty.
  s = clean::Clean({{trash, 1, 1, "trash", "", ""}}, clean::kShred, true, {});
  EXPECT_EQ(s.Failed, 0);
  EXPECT_TRUE(Names(trash + "/files").empty());
  EXPECT_TRUE(Names(trash + "/info").empty());
}

// Each row prepares the top of a second file system, cleans one file there, checks which Trash
// took it and restores it, so the next row starts from the same state.
TEST_F(LinuxHome, AnItemOnAnotherVolumeGoesToThatVolumesTrash) {
  // Needs a second file system to mount. Where that isn't possible the test is skipped, with the
  // reason, and doesn't fail.
  PrivateTmpfs vol;
  if (vol.path().empty()) GTEST_SKIP() << "no second file system here: " << vol.why();
  const std::string top = vol.path();
  const std::string uid = std::to_string(getuid());
  const std::string data = top + "/data";
  // The target of the linked Trash folder in one row. It must stay empty in every row, which shows
  // that the link wasn't followed.
  testing::TempDir elsewhere;
  const std::string home_trash = h(".local/share/Trash");
  struct Row {
    std::string name;
    std::function<void()> setup;  // what lies at the volume's top before the clean
    std::string want;             // the Trash folder
  };
  // The order of choice behind the rows: a real, sticky .Trash at the top gives .Trash/UID;
  // otherwise .Trash-UID is used, and made if absent; if that is a link or belongs to someone
  // else, the home Trash takes the item.
  const Row rows[] = {
      {"no Trash yet", [] {}, top + "/.Trash-" + uid},
      {"a shared sticky .Trash",
       [&] {
         // The mode is set in a separate step, since the mode given when a folder is made is cut
         // down by the umask. The leading 1 in 01777 is the sticky bit, which this row depends on.
         MakeDir(top + "/.Trash");
         chmod((top + "/.Trash").c_str(), 01777);
       },
       top + "/.Trash/" + uid},
      {"a .Trash without the sticky bit", [&] { MakeDir(top + "/.Trash"); },
       top + "/.Trash-" + uid},
      {"a .Trash that is a link", [&] { Symlink(data, top + "/.Trash"); }, top + "/.Trash-" + uid},
      // A Trash folder that is a link is never followed: the home Trash takes the item.
      {"a .Trash-uid that is a link", [&] { Symlink(elsewhere.path(), top + "/.Trash-" + uid); },
       home_trash},
      {"a .Trash-uid of another user",
       [&] {
         MakeDir(top + "/.Trash-" + uid);
         // Only root can give a folder away. For other users it stays their own and is a usable
         // Trash, so the expected place below turns on the same question.
         if (getuid() == 0) lchown((top + "/.Trash-" + uid).c_str(), 4321, 4321);
       },
       getuid() == 0 ? home_trash : top + "/.Trash-" + uid},
  };
  for (const auto& row : rows) {
    // Clears what the row before left. For a link remove_all takes the link and not its target, so
    // the data folder survives the row in which .Trash points to it.
    std::filesystem::remove_all(top + "/.Trash");
    std::filesystem::remove_all(top + "/.Trash-" + uid);
    row.setup();
    // The row's name is the content, so the last read of the row proves that this row's own file
    // came back.
    WriteText(data + "/big file.bin", row.name);
    struct stat st;
    // Notes the inode before the clean, for the comparison after the move.
    ASSERT_EQ(lstat((data + "/big file.bin").c_str(), &st), 0);
    auto s = clean::Clean({{data + "/big file.bin", 1, 1, "custom", "", ""}}, clean::kQuarantine,
                          true, {data});
    ASSERT_EQ(s.Removed, 1) << row.name << ": " << (s.Errors.empty() ? "" : s.Errors[0]);
    const std::string& bin = row.want;
    const bool on_volume = bin != home_trash;
    EXPECT_EQ(s.QuarantineDir, bin) << row.name;
    struct stat moved;
    // The name is expected unchanged in every row. That works for the home Trash too, because each
    // row restores its file and frees the name again.
    ASSERT_EQ(lstat((bin + "/files/big file.bin").c_str(), &moved), 0) << row.name;
    if (on_volume) {
      // Renamed on its own volume, never copied: the same file.
      EXPECT_EQ(moved.st_ino, st.st_ino) << row.name;
      struct stat own;
      ASSERT_EQ(lstat(bin.c_str(), &own), 0);
      // The user's own folder must be closed to others, even when it lies in a .Trash that
      // everyone can write to. The mask leaves only the permission bits to compare.
      EXPECT_EQ(own.st_mode & 0777, 0700u) << row.name;
      EXPECT_FALSE(PathExists(home_trash + "/files/big file.bin")) << row.name;
    }
    TrashInfo info = ReadTrashInfo(bin + "/info/big file.bin.trashinfo");
    EXPECT_TRUE(info.valid) << row.name;
    // Relative to the volume's top in its own Trash, absolute in the home one.
    EXPECT_EQ(info.path, on_volume ? "data/big file.bin" : data + "/big file.bin") << row.name;
    EXPECT_TRUE(Names(elsewhere.path()).empty()) << row.name;
    // Listed by the trash category, and put back by a restore.
    scan::Options opts;
    opts.Categories = {"trash"};
    auto found = paths(scan::Run(opts));
    // Looks for the folder among the results instead of comparing the whole list, as the category
    // may list other Trash folders besides this one.
    EXPECT_NE(std::find(found.begin(), found.end(), bin), found.end()) << row.name;
    auto r = clean::Restore(s.Run, {}, true);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Restored, 1) << row.name;
    EXPECT_EQ(ReadText(data + "/big file.bin"), row.name);
    EXPECT_FALSE(PathExists(bin + "/info/big file.bin.trashinfo")) << row.name;
  }
  // The volume's Trash is emptied like the home one, and never removed as a
  // whole by another category.
  std::filesystem::remove_all(top + "/.Trash-" + uid);
  const std::string bin = top + "/.Trash-" + uid;
  WriteText(bin + "/files/x", "x");
  WriteText(bin + "/info/x.trashinfo", "[Trash Info]\n");
  // The volume's top is passed as a root here, so the refusal comes from the folder being a Trash
  // and not from its lying out of reach.
  auto refused = clean::Clean({{bin, 1, 1, "custom", "", ""}}, clean::kShred, true, {top});
  EXPECT_EQ(refused.Failed, 1);
  EXPECT_TRUE(PathExists(bin + "/files/x"));
  // The same folder under the trash category is accepted with no extra root. Its contents go,
  // while the folder itself and its place stay.
  auto s = clean::Clean({{bin, 1, 1, "trash", "", ""}}, clean::kShred, true, {});
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_TRUE(Names(bin + "/files").empty());
  EXPECT_TRUE(Names(bin + "/info").empty());
  EXPECT_TRUE(PathExists(bin));
}

TEST_F(LinuxHome, TheMacLayoutStillUsesItsQuarantineFolder) {
  // Overrides the fixture's Linux layout until the test ends.
  ScopedEnv mac("TARVOLK_PLATFORM", "macos");
  WriteText(h("Library/Caches/x/y"), "y");
  auto s = clean::Clean({{h("Library/Caches/x"), 1, 1, "user-caches", "", ""}}, clean::kQuarantine,
                        true, {});
  ASSERT_EQ(s.Removed, 1);
  EXPECT_TRUE(s.QuarantineDir.starts_with(h(".Trash/tarvolk-"))) << s.QuarantineDir;
  // The item sits directly in the run's folder under its last name: Library/Caches/x becomes x,
  // with its contents below. There are no files/ and info/ folders here.
  EXPECT_EQ(ReadText(s.QuarantineDir + "/x/y"), "y");
  EXPECT_FALSE(PathExists(h(".local/share/Trash")));
}

TEST(DesktopEntryTest, ReadsTheMainGroupAndTheProgramItRuns) {
  // Holds what a careless parser would trip over: a translated Name[de] after the plain one,
  // spaces around an equals sign, and a second group with its own Name and Exec, which must not
  // replace those of the main group.
  auto e = inventory::ParseDesktopEntry(
      "# comment\n[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nExec=env A=1 B=2 "
      "\"/opt/My App/editor\" %F\nStartupWMClass = EdWin\nIcon=ed-icon\n"
      "[Desktop Action new]\nExec=other --new\nName=New\n",
      "org.example.Editor");
  EXPECT_EQ(e.Id, "org.example.Editor");
  EXPECT_EQ(e.Name, "Editor");
  EXPECT_EQ(e.WmClass, "EdWin");
  EXPECT_EQ(e.Icon, "ed-icon");
  EXPECT_FALSE(e.Hidden);
  // Pairs of a command line and the program it runs. For the first, env and the assignments A=1
  // and B=2 are passed over, the quoted path with its space stays in one piece, and its last part
  // gives "editor". For flatpak run the options are skipped and the application id is the answer.
  const std::pair<std::string, std::string> runs[] = {
      {e.Exec, "editor"},
      {"flatpak run --branch=stable --arch=x86_64 com.spotify.Client", "com.spotify.Client"},
      {"/usr/bin/foo --x %U", "foo"},
      {"'quoted prog' arg", "quoted prog"},
      {"", ""},
  };
  for (const auto& [exec, want] : runs) EXPECT_EQ(inventory::ExecProgram(exec), want) << exec;
  // An entry with no Name still has to report Hidden, as the leftovers test relies on such an
  // entry.
  EXPECT_TRUE(inventory::ParseDesktopEntry("[Desktop Entry]\nHidden=true\n", "x").Hidden);
}

TEST_F(LinuxHome, AppLeftoversAreFoldersOfApplicationsNoLongerInstalled) {
  // Both search paths are moved into the test's home. Otherwise programs installed on the machine
  // would count as installed and change the result.
  ScopedEnv dirs("XDG_DATA_DIRS", h("sys-share"));
  ScopedEnv path("PATH", h("bin"));
  WriteText(h(".local/share/applications/org.example.Editor.desktop"),
            "[Desktop Entry]\nName=Editor\nExec=/opt/editor/bin/editor-bin %F\n"
            "StartupWMClass=EditorWin\n");
  WriteText(h(".local/share/flatpak/exports/share/applications/com.spotify.Client.desktop"),
            "[Desktop Entry]\nName=Spotify\nExec=flatpak run com.spotify.Client\n");
  // Hidden in the home: the system's entry of that id no longer counts.
  WriteText(h(".local/share/applications/zq-gone.desktop"), "[Desktop Entry]\nHidden=true\n");
  // This entry alone would make zq-gone an installed application. The hidden one of the same id in
  // the home overrides it, so the table below expects its folder as a leftover.
  WriteText(h("sys-share/applications/zq-gone.desktop"), "[Desktop Entry]\nName=Zq Gone\n");
  WriteText(h("sys-share/applications/zq-kept.desktop"), "[Desktop Entry]\nName=Zq Kept\n");
  WriteText(h("bin/zqtool"), "#!/bin/sh\n");
  // Makes the script executable, as a program on PATH is.
  chmod(h("bin/zqtool").c_str(), 0755);
  MakeDir(h(".local/share/flatpak/app/org.zq.Kept"));
  struct Row {
    std::string rel;
    std::string conf;  // "" when not a leftover
  };
  // An empty confidence marks a folder that must stay unlisted, with the reason beside it. Among
  // the leftovers, dotted ids such as zq.vendor.gone and org.zq.Gone are rated high, and plain
  // names, which say less about their owner, medium.
  const Row rows[] = {
      {".config/EditorWin", ""},            // its window class
      {".config/editor-bin", ""},           // the program it runs
      {".local/share/Editor", ""},          // its name
      {".config/spotify", ""},              // a Flatpak export's name
      {".config/zq-kept", ""},              // an entry of a system data folder
      {".config/zqtool", ""},               // a program on PATH
      {".config/dconf", ""},                // the desktop's own
      {".config/gtk-3.0", ""},              //
      {".config/pulse", ""},                //
      {".local/share/gnome-shell", ""},     //
      {".var/app/com.spotify.Client", ""},  // installed Flatpak
      {".var/app/org.zq.Kept", ""},         // installed without a desktop entry
      {".config/zq-oldapp", "medium"},
      {".config/zq-gone", "medium"},
      {".local/share/zq.vendor.gone", "high"},
      {".local/state/ZqOld", "medium"},
      {".var/app/org.zq.Gone", "high"},
  };
  for (const auto& r : rows) WriteText(h(r.rel + "/data"), "x");
  Symlink(h(".config/zq-oldapp"), h(".config/zq-link"));  // a link is no application's folder
  // A plain file in the config folder, not a folder, so it must not be listed.
  WriteText(h(".config/zq-file.conf"), "a file");
  scan::Options opts;
  opts.Categories = {"app-leftovers"};
  auto items = scan::Run(opts);
  std::vector<std::string> got, want;
  // Joins path and confidence, so one comparison catches a missing folder, an extra one and a
  // wrong rating.
  for (const auto& it : items) got.push_back(it.Path + " " + it.Confidence);
  for (const auto& r : rows) {
    if (!r.conf.empty()) want.push_back(h(r.rel) + " " + r.conf);
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // A clean takes exactly those, into the Trash.
  auto s = clean::Clean(items, clean::kQuarantine, true, {});
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(s.Skipped, 0);
  // A single check for both directions: a row without a confidence must still exist, and a row
  // with one must be gone.
  for (const auto& r : rows) EXPECT_EQ(PathExists(h(r.rel)), r.conf.empty()) << r.rel;
  // The clean has taken the link's target, .config/zq-oldapp, so by now the link leads nowhere. It
  // is the link itself that must still be there.
  EXPECT_TRUE(PathExists(h(".config/zq-link")));
}

TEST_F(LinuxHome, StartupItemsAreAutostartEntriesAndTheUsersOwnUnits) {
  WriteText(h(".config/autostart/sync.desktop"), "[Desktop Entry]\nName=Sync Daemon\nExec=syncd\n");
  // Has no Name, so its description falls back to the file name without the extension, "noname".
  WriteText(h(".config/autostart/noname.desktop"), "[Desktop Entry]\nExec=x\n");
  WriteText(h(".config/autostart/readme.txt"), "not an entry");
  WriteText(h(".config/systemd/user/backup.service"), "[Service]\nExecStart=/bin/true\n");
  WriteText(h(".config/systemd/user/backup.timer"), "[Timer]\nOnCalendar=daily\n");
  WriteText(h(".local/share/systemd/user/tool.socket"), "[Socket]\n");
  WriteText(h(".config/systemd/user/notes.txt"), "x");
  // Enablement and masks of packaged units are links: never listed.
  MakeDir(h(".config/systemd/user/default.target.wants"));
  Symlink("/usr/lib/systemd/user/pipewire.service",
          h(".config/systemd/user/default.target.wants/pipewire.service"));
  // A link to /dev/null is how systemd masks a unit. Taking it away would let the unit start
  // again.
  Symlink("/dev/null", h(".config/systemd/user/tracker-miner.service"));
  scan::Options opts;
  opts.Categories = {"startup-items"};
  auto items = scan::Run(opts);
  std::vector<std::string> got;
  // The description is compared along with the path, because it tells the user where an entry
  // comes from and what it is called.
  for (const auto& it : items) got.push_back(it.Path + " | " + it.Detail);
  std::sort(got.begin(), got.end());
  // A middle dot with a space on either side, which separates the source from the name.
  const std::string dot = " \u00b7 ";
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          h(".config/autostart/noname.desktop") + " | ~/.config/autostart" + dot + "noname",
          h(".config/autostart/sync.desktop") + " | ~/.config/autostart" + dot + "Sync Daemon",
          h(".config/systemd/user/backup.service") + " | systemd user unit" + dot +
              "backup.service",
          h(".config/systemd/user/backup.timer") + " | systemd user unit" + dot + "backup.timer",
          h(".local/share/systemd/user/tool.socket") + " | systemd user unit" + dot + "tool.socket",
      }));
  auto s = clean::Clean(items, clean::kQuarantine, true, {});
  EXPECT_EQ(s.Failed, 0) << (s.Errors.empty() ? "" : s.Errors[0]);
  EXPECT_EQ(s.Skipped, 0);
  for (const auto& it : items) EXPECT_FALSE(PathExists(it.Path)) << it.Path;
  // The clean was given just the listed items, so the mask and the text file beside the entries
  // must be left as they were.
  EXPECT_TRUE(PathExists(h(".config/systemd/user/tracker-miner.service")));
  EXPECT_TRUE(PathExists(h(".config/autostart/readme.txt")));
}

}  // namespace
}  // namespace tarvolk
