/*
 * Checks which paths count as protected, first as pure lookups and then through real cleaning
 * runs. The lookups ask a Protection built from the fixed tables and a list of home paths about
 * spellings, ancestors and near misses. The runs use a fixture that rebuilds those tables below a
 * temporary root, points HOME there and plants canary files. Table rows then pass through
 * cleanWith, whose counts, errors and effects on disk are compared with what the row expects.
 * Links a row needs last for all its runs and are taken away before the next row.
 */
#include "model/protection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "clean/executor.h"
#include "clean/rules.h"
#include "support/support.h"
#include "util/fs.h"
#include "util/path.h"

namespace tarvolk::model {
namespace {

using clean::Summary;
using testing::PathExists;
using testing::ReadText;
using testing::Symlink;
using testing::TempDir;
using testing::WriteText;

// The table separates locations protected alone from those protected with their contents: /Library
// is kept but /Library/Caches/x is not, while /System/x is kept because of what lies above it.
// /Systemx shows that a match must end at a path component, not merely share a prefix.
TEST(Protection, LocationsTheirAncestorsAndOtherSpellings) {
  Protection p = Protection::For(ProtectedTables::Fixed(), {"/Users/bob"});
  struct {
    const char* path;
    bool want;
  } cases[] = {
      {"/", true},
      {"/Users", true},
      {"/users", true},
      {"/Users/bob", true},
      {"/USERS/Bob", true},
      {"/Users/alice", true},  // another user's home
      {"/Users/alice/Downloads", false},
      {"/Users/Shared", true},
      {"/home", true},
      {"/home/alice", true},
      {"/home/alice/x", false},
      {"/Users/bob/Library", true},
      {"/Users/bob/library", true},
      {"/Users/bob/Library/Caches", false},
      {"/usr", true},  // holds /usr/bin
      {"/usr/local", false},
      {"/usr/local/x", false},
      {"/USR/LIB/x", true},
      {"/private", true},
      {"/private/var", true},
      {"/var", true},
      {"/var/db", true},  // /private/var/db spelled through the link
      {"/var/db/x", true},
      {"/var/folders/x", false},
      {"/private/var/folders/x", false},
      {"/etc/hosts", true},
      {"/private/etc/x", true},
      {"/tmp", true},
      {"/private/tmp", true},
      {"/tmp/x", false},
      {"/Volumes", true},  // holds /Volumes/Recovery
      {"/Volumes/Data", false},
      {"/Volumes/recovery/x", true},
      {"/System/x", true},
      {"/Systemx", false},
      {"/Library", true},
      {"/Library/Caches/x", false},
      {"/Applications/Foo.app", false},
      {"/var/root", true},
      {"/private/var/root", true},
      {"/root", true},
      {"/dev", true},
      {"/DEV/shm/x", true},
  };
  // EXPECT keeps the loop going after a mismatch, and the streamed path tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(IsProtectedIn(p, c.path), c.want) << c.path;

  // The real place of the home counts as the home too.
  p = Protection::For(ProtectedTables::Fixed(), {"/home/bob", "/data/homes/bob"});
  // The first two and the last cover the second home and its ancestors: /data is refused only
  // because removing it would take /data/homes/bob along.
  for (const char* path : {"/data/homes", "/data/homes/bob", "/data/homes/bob/Library", "/data"}) {
    EXPECT_TRUE(IsProtectedIn(p, path)) << path;
  }
  // As with the first home, protecting Library itself does not extend to its Caches folder.
  EXPECT_FALSE(IsProtectedIn(p, "/data/homes/bob/Library/Caches"));
  EXPECT_TRUE(IsTrashIn(p, "/data/homes/bob/.Trash"));
  EXPECT_TRUE(IsTrashIn(p, "/home/bob/.TRASH"));
  // Only the Trash folder itself answers true; an entry inside it does not.
  EXPECT_FALSE(IsTrashIn(p, "/home/bob/.Trash/x"));
  EXPECT_TRUE(SafetyNetHoldsIn(p, "/data/homes/bob/Library/MAIL/V10"));
  EXPECT_TRUE(SafetyNetHoldsIn(p, "/home/bob/library/keychains"));
  // Mailbox begins with the letters of Mail but is a different component, so the safety net must
  // not hold it, whereas V10 above is held because it lies below Mail.
  EXPECT_FALSE(SafetyNetHoldsIn(p, "/home/bob/Library/Mailbox"));
}

// A small Mac mapped onto a temporary folder: the system's protected tables
// written below it, /var, /etc and /tmp as real links to private/..., a home
// with a sibling home, and a canary in every place that must be kept. Each
// row runs in both modes, dry and applied, and every canary is compared
// byte for byte after each run.
class MappedMac : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = getenv("HOME");
    had_home_ = h != nullptr;
    // Copied before setenv runs, since the pointer from getenv may no longer be valid once the
    // variable changes.
    if (h) old_home_ = h;
    // cleanWith takes no home argument, so the environment is how the fixture points the code at
    // the temporary home.
    setenv("HOME", home.c_str(), 1);
    const ProtectedTables& fixed = ProtectedTables::Fixed();
    auto map = [&](const std::string& p) { return util::JoinPath(root.path(), p); };
    for (const auto& e : fixed.below) tables.below.push_back(map(e));
    for (const auto& e : fixed.exact) tables.exact.push_back(map(e));
    for (const auto& e : fixed.homes_in) tables.homes_in.push_back(map(e));
    // Both sides of a link are mapped, so the table entry describes the same link that is created
    // on disk just below. Entries are (link, target), while Symlink takes the target first.
    for (const auto& [l, t] : fixed.links) tables.links.emplace_back(map(l), map(t));
    for (const auto& [l, t] : fixed.links) Symlink(map(t), map(l));
    // The two mail files have different paths below Library even when Mail and mail are one
    // folder, so they stay separate canaries on a file system that ignores case.
    canaries = {
        {home + "/Documents/thesis.txt", "thesis"},
        {home + "/Library/Mail/V10/msg.emlx", "mail"},
        {home + "/Library/mail/msg.emlx", "mail in another case"},
        {home + "/.Trash/tarvolk-20200101-000000/restore-me", "quarantined"},
        {w("Users/alice/photo.jpg"), "alice"},
        {w("private/var/db/dslocal"), "db"},
        {w("private/etc/hosts"), "hosts"},
        {w("dev/shm-canary"), "dev"},
        {w("System/kernel"), "kernel"},
    };
    for (const auto& [p, text] : canaries) WriteText(p, text);
  }
  void TearDown() override {
    // An unset HOME is restored as unset, not as an empty string, so later tests see the
    // environment they started with.
    if (had_home_) {
      setenv("HOME", old_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::string w(const std::string& rel) const { return root / rel; }
  void ExpectCanaries(const std::string& row) {
    for (const auto& [p, text] : canaries) {
      // A missing canary is compared as "<gone>", which matches none of the texts, so a deletion
      // is reported along with its path and the remaining canaries are still checked.
      EXPECT_EQ(PathExists(p) ? ReadText(p) : "<gone>", text) << row << ": " << p;
    }
  }

  TempDir root;
  // Built from root, so it must stay declared after it: members are initialized in declaration
  // order.
  std::string home = root / "Users/bob";
  ProtectedTables tables;
  std::map<std::string, std::string> canaries;
  std::string old_home_;
  bool had_home_ = false;
};

struct Row {
  std::string name;
  std::vector<std::string> links;  // pairs: target, link (made before the row)
  std::vector<std::string> paths;
  std::string category;
  std::vector<std::string> extra;
  // Expected for each run of the row, dry or applied. In each row the three add up to the number
  // of paths, so every path has exactly one outcome.
  int failed = 0, skipped = 0, removed = 0;
};

// Whole homes, the Trash, other users' homes and the folders that hold
// protected locations are refused, in every spelling and through links;
// a root moved to an unprotected place through a link still works.
TEST_F(MappedMac, RemovalReachesOnlyWhatTheRulesAllow) {
  const std::string h = home;
  // Links are what make some counts less obvious. With stuff linked to var, and var to
  // private/var, stuff/db/dslocal is really private/var/db/dslocal and fails. With up linked to
  // the home, up/.Trash and up/Library fail while up/Library/Mail is skipped, giving 2, 1, 0.
  Row rows[] = {
      {"ancestors of the home",
       {},
       {w("Users"), w(""), h + "/..", h + "/../.."},
       "custom",
       {root.path()},
       4,
       0,
       0},
      {"another user's home, any case",
       {},
       {w("Users/alice"), w("Users/ALICE")},
       "custom",
       {w("Users")},
       2,
       0,
       0},
      {"the home and its Library, any case",
       {},
       {h, h + "/LIBRARY", w("USERS/bob")},
       "custom",
       {w("Users"), h, w("USERS")},
       3,
       0,
       0},
      {"the Trash outside the trash category",
       {},
       {h + "/.Trash", h + "/.TRASH"},
       "custom",
       {h},
       2,
       0,
       0},
      {"folders holding protected locations",
       {},
       {w("private"), w("private/var"), w("var")},
       "custom",
       {root.path()},
       3,
       0,
       0},
      {"protected locations in another case",
       {},
       {w("SYSTEM/kernel"), w("Private/Var/DB")},
       "custom",
       {root.path()},
       2,
       0,
       0},
      {"a home-protected folder in another case",
       {},
       {h + "/Library/mail"},
       "custom",
       {h + "/Library"},
       0,
       1,
       0},
      {"a cleaning root linked into a protected place",
       {w("dev"), h + "/Library/Logs"},
       {h + "/Library/Logs/shm-canary"},
       "user-logs",
       {},
       1,
       0,
       0},
      {"a rule path through two links",
       {w("var"), h + "/stuff"},
       {h + "/stuff/db/dslocal"},
       "custom",
       {h + "/stuff/db"},
       1,
       0,
       0},
      {"the system-link spelling",
       {},
       {w("var/db/dslocal"), w("etc/hosts")},
       "custom",
       {w("var"), w("etc")},
       2,
       0,
       0},
      {"a rule root whose real place is the home",
       {h, h + "/up"},
       {h + "/up/.Trash", h + "/up/Library", h + "/up/Library/Mail"},
       "custom",
       {h + "/up"},
       2,
       1,
       0},
      {"a root moved to another disk stays usable",
       {w("disk/m2"), h + "/.m2"},
       {h + "/.m2/repository"},
       "developer",
       {},
       0,
       0,
       1},
  };
  for (const auto& row : rows) {
    for (clean::Mode mode : {clean::kQuarantine, clean::kShred}) {
      for (bool apply : {false, true}) {
        // Written again before each run, because an applied run of the last row takes the
        // repository folder away and the next mode needs it back.
        WriteText(w("disk/m2/repository/x.jar"), "jar");
        for (size_t i = 0; i + 1 < row.links.size(); i += 2) {
          // The links outlive a single run, so only the first of the row's four runs has to create
          // them.
          if (!PathExists(row.links[i + 1])) Symlink(row.links[i], row.links[i + 1]);
        }
        std::vector<model::Item> items;
        for (const auto& p : row.paths) items.push_back({p, 3, 0, row.category, "", ""});
        const std::string label = row.name + " / " + std::string(clean::ModeName(mode)) +
                                  (apply ? " / applied" : " / dry");
        Summary s = clean::cleanWith(items, mode, apply, row.extra, tables);
        EXPECT_EQ(s.Failed, row.failed) << label << " " << ::testing::PrintToString(s.Errors);
        EXPECT_EQ(s.Skipped, row.skipped) << label;
        EXPECT_EQ(s.Removed, row.removed) << label;
        // The counts alone could be met by a refusal for some other reason; the prefix ties each
        // error to protection.
        for (const auto& e : s.Errors) EXPECT_TRUE(e.starts_with("protected path: ")) << e;
        ExpectCanaries(label);
        if (row.removed > 0) {
          // A dry run reports the same removal but must leave the folder. It is checked at its
          // real place, disk/m2, although the item named it through the .m2 link.
          EXPECT_EQ(PathExists(w("disk/m2/repository")), !apply) << label;
        }
      }
    }
    // unlink removes the link and not its target, so a link such as up goes while the home it
    // points to stays for the following rows.
    for (size_t i = 0; i + 1 < row.links.size(); i += 2) unlink(row.links[i + 1].c_str());
  }
}

}  // namespace
}  // namespace tarvolk::model
