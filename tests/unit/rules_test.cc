/*
 * Pins down, on plain strings, which paths the cleaning rules let through. Validate rejects
 * relative, protected or out-of-root paths with a message, blocksSystemSafety judges a path
 * together with its category, and Cleanable and CleanableIn need both to agree. The results depend
 * on the HOME variable, which the fixture sets and some tests change midway, so the rules must
 * read it at call time. Most checks are tables that pair an input with its expected outcome and
 * print the input when they fail.
 */
#include "clean/rules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/support.h"

namespace tarvolk::clean {
namespace {

// The rules never touch the disk, so a home that does not exist serves.
class RulesTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so HOME is /Users/bob at the start of each
  // body, even when an earlier test called setenv.
  testing::ScopedEnv home_{"HOME", "/Users/bob"};
};

// Turns success into an empty string, so one EXPECT_EQ against a table's want column covers both
// accepted and rejected paths.
std::string Msg(const Result<void>& r) { return r ? "" : r.error().message; }

TEST_F(RulesTest, RootsAreTheTwentyFiveInOrderAndFollowHome) {
  auto roots = Roots();
  // ASSERT rather than EXPECT, because the fixed indexes below would read past the end of a
  // shorter list.
  ASSERT_EQ(roots.size(), 25u);
  EXPECT_EQ(roots[0], "/Users/bob/Library/Caches");
  EXPECT_EQ(roots[7], "/Users/bob/Library/Saved Application State");
  EXPECT_EQ(roots[13], "/Users/bob/.Trash");
  EXPECT_EQ(roots[18], "/Users/bob/.cargo");
  EXPECT_EQ(roots[19], "/Library/Caches");
  EXPECT_EQ(roots[24], "/Library/LaunchDaemons");
  // The list must be rebuilt from HOME on each call; a list cached at the first Roots() call would
  // still name bob here.
  setenv("HOME", "/Users/eve", 1);
  EXPECT_EQ(Roots()[0], "/Users/eve/Library/Caches");
}

// Protection is reported ahead of the root check: /System lies in no root, yet its message is
// "protected path". Decisions use the resolved path while messages quote the input untouched. For
// example, the five ".." after /Users/bob/Library/Caches/x climb to "/", leaving /etc/passwd, and
// ".." at the top stays there, so /../../System/x counts as /System/x. Names match by whole
// component, which is why /Systemx is merely outside the roots.
TEST_F(RulesTest, ValidateMessagesAndLexicalTricks) {
  const std::string h = "/Users/bob";
  struct Case {
    std::string path;
    // Added to the default roots, so that a path such as /private/var/folders/x can be admitted
    // and its neighbour /private/var/db/x is still refused. Roots are taken as written: one ending
    // in a slash does not admit the paths below it, and neither "" nor "/" opens the whole disk.
    std::vector<std::string> extra;
    std::string want;  // empty: accepted
  } cases[] = {
      {"a/b", {}, "not an absolute path: a/b"},
      {"", {}, "not an absolute path: "},
      {"~/Library/Caches/x", {}, "not an absolute path: ~/Library/Caches/x"},
      {"/System", {}, "protected path: /System"},
      {"/System/Library/Caches/x", {}, "protected path: /System/Library/Caches/x"},
      {"/Systemx", {}, "path is outside allowed roots: /Systemx"},
      {"/Library/Caches", {}, ""},
      {"/Library/Caches/com.foo", {}, ""},
      {"/Library", {}, "protected path: /Library"},
      {"/Library/", {}, "protected path: /Library/"},
      {"/", {}, "protected path: /"},
      {"/Users", {}, "protected path: /Users"},
      {"/Applications", {}, "protected path: /Applications"},
      {"/Applications/Foo.app", {}, "path is outside allowed roots: /Applications/Foo.app"},
      {"/usr/lib", {}, "protected path: /usr/lib"},
      {"/usr/libexec/x", {}, "protected path: /usr/libexec/x"},
      {"/usr/local/x", {}, "path is outside allowed roots: /usr/local/x"},
      {"/private/var/db/x", {"/private/var"}, "protected path: /private/var/db/x"},
      {"/private/var/folders/x", {"/private/var"}, ""},
      {"/Volumes/Recovery/x", {"/Volumes"}, "protected path: /Volumes/Recovery/x"},
      {"/dev/null", {"/dev"}, "protected path: /dev/null"},
      {"/etc/hosts", {"/etc"}, "protected path: /etc/hosts"},
      {h, {h}, "protected path: " + h},
      {h + "/", {h}, "protected path: " + h + "/"},
      {h + "/Library", {h}, "protected path: " + h + "/Library"},
      {h + "/Library/.", {h}, "protected path: " + h + "/Library/."},
      {h + "/Documents/a", {h}, ""},
      {h + "/Library/Caches", {}, ""},
      {h + "/Library/Caches/x", {}, ""},
      {h + "/Library/CachesX/y", {}, "path is outside allowed roots: " + h + "/Library/CachesX/y"},
      {h + "/Library/Caches/../../Documents/a",
       {},
       "path is outside allowed roots: " + h + "/Library/Caches/../../Documents/a"},
      {h + "/Library/Caches/../Caches/x", {}, ""},
      {h + "/Library/Caches/x/../../../../../etc/passwd",
       {},
       "protected path: " + h + "/Library/Caches/x/../../../../../etc/passwd"},
      {h + "/Library/Caches/x/../../../../../../../../System",
       {},
       "protected path: " + h + "/Library/Caches/x/../../../../../../../../System"},
      {"/../../System/x", {}, "protected path: /../../System/x"},
      {"//System", {}, "protected path: //System"},
      {"/./System/.", {}, "protected path: /./System/."},
      {"/Library/Caches/..", {}, "protected path: /Library/Caches/.."},
      {h + "//Library///Caches//x/", {}, ""},
      {h + "/.Trash", {}, ""},
      {h + "/.Trash/x", {}, ""},
      {"/Volumes/Data/Builds/x", {"/Volumes/Data/Builds"}, ""},
      {"/Volumes/Data/Builds", {"/Volumes/Data/Builds"}, ""},
      {"/Volumes/Data/Builds/x",
       {"/Volumes/Data/Builds/"},
       "path is outside allowed roots: /Volumes/Data/Builds/x"},
      {"/x", {""}, "path is outside allowed roots: /x"},
      {"/x/y", {"/"}, "path is outside allowed roots: /x/y"},
      {"/Volumes/Data/Buildsx",
       {"/Volumes/Data/Builds"},
       "path is outside allowed roots: /Volumes/Data/Buildsx"},
  };
  for (const auto& c : cases) {
    // Starts from a new list for each case, so an extra root given to one case cannot admit the
    // path of the next.
    auto roots = Roots();
    roots.insert(roots.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Msg(Validate(c.path, roots)), c.want) << c.path;
  }
}

// Folders that hold the home, another user's home or a protected location,
// and protected locations written in another letter case or through the
// other spelling of a system link, are protected.
TEST_F(RulesTest, AncestorsLetterCaseAndLinkSpellings) {
  const std::string h = "/Users/bob";
  // Some protected places are closed only as folders, not for what they hold: /Users/alice is
  // refused, but /Users/alice/Downloads/x passes once its root is given. Others are closed all the
  // way down, under either spelling: /var/db/x here is the same place as /private/var/db/x in the
  // table above. The wide roots such as "/" show that even a root covering the path does not lift
  // protection.
  struct {
    std::string path;
    std::vector<std::string> extra;
    std::string want;  // empty: accepted
  } cases[] = {
      {h + "/..", {"/"}, "protected path: " + h + "/.."},
      {h + "/../..", {"/"}, "protected path: " + h + "/../.."},
      {"/Users/alice", {"/Users"}, "protected path: /Users/alice"},
      {"/Users/alice/Downloads/x", {"/Users/alice/Downloads"}, ""},
      {"/home", {"/"}, "protected path: /home"},
      {"/home/alice", {"/home"}, "protected path: /home/alice"},
      {"/usr", {"/"}, "protected path: /usr"},
      {"/usr/local/x", {"/usr"}, ""},
      {"/private", {"/"}, "protected path: /private"},
      {"/private/var", {"/private"}, "protected path: /private/var"},
      {"/var/db/x", {"/var"}, "protected path: /var/db/x"},
      {"/var/folders/x", {"/var"}, ""},
      {"/tmp", {"/"}, "protected path: /tmp"},
      {"/private/tmp/x", {"/private/tmp"}, ""},
      {"/private/etc/x", {"/private"}, "protected path: /private/etc/x"},
      {"/Volumes", {"/"}, "protected path: /Volumes"},
      {"/Volumes/Data/x", {"/Volumes/Data"}, ""},
      {"/system/Library/x", {"/system"}, "protected path: /system/Library/x"},
      {"/USR/LIB/x", {"/USR"}, "protected path: /USR/LIB/x"},
      {"/users", {"/"}, "protected path: /users"},
      {"/APPLICATIONS", {"/"}, "protected path: /APPLICATIONS"},
      {"/Users/BOB", {"/Users"}, "protected path: /Users/BOB"},
      {h + "/library", {h}, "protected path: " + h + "/library"},
      {h + "/LIBRARY/", {h}, "protected path: " + h + "/LIBRARY/"},
      {h + "/Library/CACHES/x", {h}, ""},
  };
  for (const auto& c : cases) {
    auto roots = Roots();
    roots.insert(roots.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Msg(Validate(c.path, roots)), c.want) << c.path;
  }
  // The home's protected folders in any letter case.
  for (const std::string& p :
       {h + "/Library/mail", h + "/library/MAIL/V10", h + "/Library/keychains",
        h + "/LIBRARY/IdentityServices/x", h + "/Library/Messages"}) {
    EXPECT_TRUE(blocksSystemSafety(p, "user-caches")) << p;
    // The root is the Library folder itself, so a path such as Library/mail lies inside it and can
    // only be refused by the safety net.
    EXPECT_FALSE(CleanableIn(p, "custom", {h + "/Library"})) << p;
  }
  // Mailbox starts with the letters of Mail but is a different component, so a plain prefix
  // comparison would wrongly block it.
  EXPECT_FALSE(blocksSystemSafety(h + "/Library/Mailbox", "user-caches"));
}

TEST_F(RulesTest, HomeWrittenUncleanStillProtectsItself) {
  // Three spellings of the same folder. Compared as raw text, none equals /Users/bob, so the home
  // would lose its protection unless HOME is normalised before use.
  for (const char* home : {"/Users/bob/", "/Users/./bob", "/Users//bob"}) {
    setenv("HOME", home, 1);
    EXPECT_TRUE(isProtected("/Users/bob")) << home;
    EXPECT_TRUE(isProtected("/Users/bob/Library")) << home;
    // The home is passed as its own root to rule out an "outside allowed roots" answer; the
    // refusal has to come from protection.
    EXPECT_EQ(Msg(Validate("/Users/bob", {"/Users/bob"})), "protected path: /Users/bob") << home;
    EXPECT_TRUE(isTrashRoot("/Users/bob/.Trash")) << home;
  }
}

TEST_F(RulesTest, IsProtected) {
  // Each false row sits close to a true one. /Library is protected but /Library/Caches/x is not,
  // while /System/Library/x is protected at depth; /sbinx and /Users/bobby/x share only leading
  // letters with protected names.
  struct {
    const char* path;
    bool want;
  } cases[] = {
      {"/System/Library/x", true},
      {"/usr/lib", true},
      {"/usr/local/x", false},
      {"/Library", true},
      {"/Library/Caches/x", false},
      {"/Users/bob/Library", true},
      {"/Users/bob/Library/x", false},
      {"/Users/bob", true},
      {"/Users/bobby/x", false},
      {"/sbin", true},
      {"/sbinx", false},
      {"/private/etc/x", true},
      {"/Volumes/Recovery", true},
      {"/Volumes/RecoveryX", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isProtected(c.path), c.want) << c.path;
}

TEST_F(RulesTest, SafetyNet) {
  const std::string h = "/Users/bob";
  // Core names match a whole segment in any letter case, so NOTES is blocked and Notes.bak is not.
  // Apple names depend on the category: AppleFoo is blocked for app-leftovers but allowed for
  // user-caches. Paths are resolved first, so Library/Caches/../Mail/x is judged as
  // Library/Mail/x.
  struct {
    std::string path;
    std::string category;
    bool want;
  } cases[] = {
      {h + "/Library/Caches/x/Metadata/y", "user-caches", true},
      {h + "/Library/Caches/NOTES", "user-caches", true},
      {h + "/Library/Caches/Time Machine", "user-caches", true},
      {h + "/Library/Caches/Notes.bak", "user-caches", false},
      {h + "/Library/Application Support/AppleFoo", "app-leftovers", true},
      {h + "/Library/Application Support/AppleFoo", "user-caches", false},
      {h + "/Library/Caches/com.apple.Safari", "startup-items", true},
      {h + "/Library/Caches/com.apple.Safari", "user-caches", false},
      {h + "/Library/Caches/x.COM.APPLE.y", "web-clean", true},
      {h + "/Library/Caches/APPLE", "uninstall-leftover", true},
      {h + "/Library/Caches/Snapple", "uninstall-app", false},
      {h + "/Library/Mail", "mail-junk", true},
      {h + "/Library/Mail/V10/x", "mail-junk", true},
      {h + "/Library/Mailbox", "mail-junk", false},
      {h + "/Library/Keychains/login.keychain-db", "user-caches", true},
      {h + "/Library/IdentityServices", "user-caches", true},
      {h + "/Library/Caches/../Mail/x", "user-caches", true},
      {h + "/Library/Caches/x", "user-caches", false},
      {"/Volumes/Fonts/Builds/x", "custom", true},
      {"/Library/Caches/x", "system-caches", false},
  };
  for (const auto& c : cases) {
    // Prints the category too, since the same path appears in two rows with opposite results.
    EXPECT_EQ(blocksSystemSafety(c.path, c.category), c.want) << c.path << " " << c.category;
  }
  // Segments of the home folder itself count too.
  setenv("HOME", "/Users/Notes", 1);
  EXPECT_TRUE(blocksSystemSafety("/Users/Notes/Library/Caches/x", "user-caches"));
}

// Every way of writing each core name in letters of either case is blocked.
TEST_F(RulesTest, CoreNamesInEveryLetterCase) {
  auto variants = [](const std::string& name) {
    // Holds the positions of letters only. Spaces and other signs have no case, and counting them
    // would produce the same spelling several times.
    std::vector<size_t> letters;
    for (size_t i = 0; i < name.size(); i++) {
      if (std::isalpha(static_cast<unsigned char>(name[i]))) letters.push_back(i);
    }
    std::vector<std::string> out;
    // Adds one spelling to out. The predicate receives the letter's rank k, not its index in the
    // name, and a letter it does not pick keeps the case it has in name.
    auto apply = [&](auto upper) {
      std::string v = name;
      for (size_t k = 0; k < letters.size(); k++) {
        if (upper(k)) v[letters[k]] = static_cast<char>(std::toupper(v[letters[k]]));
      }
      out.push_back(v);
    };
    // The number of spellings doubles with each letter, so all of them are tried only up to 12
    // letters, at most 4096. The limit also keeps the shift well within the width of the mask.
    if (letters.size() <= 12) {
      // Bit k of the mask raises letter k: with three letters, mask 5 (binary 101) raises the
      // first and the third.
      for (uint32_t mask = 0; mask < (1u << letters.size()); mask++) {
        apply([&](size_t k) { return (mask >> k) & 1u; });
      }
    } else {
      // Longer names get six patterns instead: unchanged, all raised, first only, even ranks, odd
      // ranks and every third.
      apply([](size_t) { return false; });
      apply([](size_t) { return true; });
      apply([](size_t k) { return k == 0; });
      apply([](size_t k) { return k % 2 == 0; });
      apply([](size_t k) { return k % 2 == 1; });
      apply([](size_t k) { return k % 3 == 0; });
    }
    return out;
  };
  int checked = 0;
  // A control: the same root and category accept an ordinary name, so the refusals in the loop are
  // due to the core name alone.
  ASSERT_TRUE(CleanableIn("/Volumes/X/a", "custom", {"/Volumes/X"}));
  for (auto core : model::SystemCoreNames) {
    for (const auto& v : variants(std::string(core))) {
      for (const char* cat : {"user-caches", "custom", ""}) {
        // Tries the name as a folder in the middle of the path, then as the last component.
        ASSERT_TRUE(blocksSystemSafety("/Users/bob/Library/Caches/x/" + v + "/y", cat)) << v;
        ASSERT_TRUE(blocksSystemSafety("/Users/bob/Library/Caches/" + v, cat)) << v;
      }
      ASSERT_FALSE(CleanableIn("/Volumes/X/" + v, "custom", {"/Volumes/X"})) << v;
      checked++;
    }
  }
  // The loops would pass without checking anything if the list were empty, so more than 222
  // spellings must have been tried.
  EXPECT_GT(checked, 37 * 6);
  // Case folding beyond ASCII: the Kelvin sign lower-cases to "k".
  EXPECT_TRUE(blocksSystemSafety("/Users/bob/Library/Caches/\u212Aeychain", "user-caches"));
}

// Only the folder itself counts, not its contents; .Trash/x/.. qualifies because it resolves back
// to .Trash.
TEST_F(RulesTest, TrashRoot) {
  EXPECT_TRUE(isTrashRoot("/Users/bob/.Trash"));
  EXPECT_TRUE(isTrashRoot("/Users/bob/.Trash/"));
  EXPECT_FALSE(isTrashRoot("/Users/bob/.Trash/x"));
  EXPECT_TRUE(isTrashRoot("/Users/bob/.Trash/x/.."));
}

TEST_F(RulesTest, CleanableCombinesValidateAndSafetyNet) {
  EXPECT_TRUE(Cleanable("/Users/bob/Library/Caches/com.foo", "user-caches"));
  // The path lies in an allowed root, so it is the category's Apple rule that refuses it.
  EXPECT_FALSE(Cleanable("/Users/bob/Library/Caches/com.apple.x", "app-leftovers"));
  EXPECT_FALSE(Cleanable("/Users/bob/Documents/a", "user-caches"));
  EXPECT_FALSE(Cleanable("relative/x", "user-caches"));
  EXPECT_TRUE(CleanableIn("/Volumes/Data/Builds/x", "custom", {"/Volumes/Data/Builds"}));
  EXPECT_FALSE(
      CleanableIn("/Volumes/Data/Builds/Suggestions/x", "custom", {"/Volumes/Data/Builds"}));
  // CleanableIn accepted this same path above; Cleanable takes no extra roots and knows only the
  // default ones.
  EXPECT_FALSE(Cleanable("/Volumes/Data/Builds/x", "custom"));
  // Fixes the size of the safety net, so adding or dropping an entry has to be matched here.
  EXPECT_EQ(SafetyNetCount(), 46);
}

}  // namespace
}  // namespace tarvolk::clean
