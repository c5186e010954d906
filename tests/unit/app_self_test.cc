/*
 * Checks how the application finds its own bundle and prepares the script that removes it. The
 * path tests compare plain text and need no such bundle on disk. The script's text is compared in
 * full, then its quoting is tried in a real bash. The last test writes scripts into a temporary
 * folder where something already holds the name.
 */
#include "web/app_self.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"
#include "util/exec.h"

namespace tarvolk::web {
namespace {

using testing::PathExists;
using testing::ReadText;
using testing::Symlink;
using testing::TempDir;
using testing::WriteText;

// The outermost bundle wins, so a helper inside Inner.app yields /A/Outer.app. A path without a
// bundle comes back whole, and so does one that starts with ".app" with no slash before it.
TEST(AppSelf, BundleOf) {
  struct Case {
    const char* exe;
    const char* want;
  } cases[] = {
      {"/Applications/Tarvolk.app/Contents/MacOS/Tarvolk", "/Applications/Tarvolk.app"},
      {"/A/Outer.app/Contents/Inner.app/Contents/MacOS/x", "/A/Outer.app"},
      {"/usr/local/bin/tarvolk", "/usr/local/bin/tarvolk"},
      {".app/Contents/MacOS/x", ".app/Contents/MacOS/x"},
      {"/.app/Contents/MacOS/x", "/.app"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bundleOf(c.exe), c.want) << c.exe;
}

TEST(AppSelf, ScriptLines) {
  EXPECT_EQ(
      uninstallScript("/Applications/Tarvolk.app", "/Users/a/Library/Application Support/tarvolk"),
      "#!/bin/bash\n"
      "osascript -e 'quit app \"Tarvolk\"' 2>/dev/null\n"
      "for i in $(seq 1 60); do pgrep -f 'Tarvolk.app/Contents/MacOS/Tarvolk' "
      ">/dev/null || "
      "break; sleep 0.5; done\n"
      "sleep 1\n"
      "mv -f '/Applications/Tarvolk.app' \"$HOME/.Trash/\" 2>/dev/null\n"
      "rm -rf '/Users/a/Library/Application Support/tarvolk' 2>/dev/null\n"
      "rm -f \"$0\"\n");
}

// The bundle path reaches the shell unchanged, whatever it holds.
TEST(AppSelf, HostileBundlePathIsQuoted) {
  TempDir dir;
  const std::string bundle = dir / "it's $(touch pwned) `x` \"q\".app";
  std::string script = uninstallScript(bundle, dir / "prefs");
  // Cuts out the quoted word between "mv -f ", 6 characters long, and the trash folder. The quotes
  // in the bundle name do not end the search early, since it looks for a quote followed by $HOME.
  size_t mv = script.find("mv -f ");
  size_t end = script.find(" \"$HOME", mv);
  std::string word = script.substr(mv + 6, end - mv - 6);
  // Bash must expand the word to the exact path. With broken quoting it would split at the spaces
  // or run the touch, which would leave "pwned" in the working directory.
  auto r = util::Exec("bash", {"-c", "printf %s " + word});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, bundle);
  EXPECT_FALSE(PathExists("pwned"));
}

TEST(AppSelf, WriteScriptNeverFollowsAPlantedName) {
  TempDir dir;
  const std::string path = dir / "tarvolk-uninstall.sh";
  const std::string victim = dir / "victim";
  WriteText(victim, "keep");

  // A link planted at the name: refused, the link and its target untouched.
  Symlink(victim, path);
  auto r = writeUninstallScript(path, "#!/bin/bash\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("open " + path + ": file exists"), std::string::npos)
      << r.error().message;
  // Had the link been followed, the script text would have replaced "keep".
  EXPECT_EQ(ReadText(victim), "keep");
  struct stat st {};
  // lstat looks at the link itself; stat would report the victim's type and miss a replaced link.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A folder planted at the name: refused too.
  const std::string path2 = dir / "as-dir.sh";
  testing::MakeDir(path2);
  EXPECT_FALSE(writeUninstallScript(path2, "x").has_value());

  // Another user's file at the name stays theirs.
  const std::string path4 = dir / "theirs.sh";
  WriteText(path4, "theirs");
  // Giving a file away needs root, so this step is skipped for ordinary users.
  if (geteuid() == 0 && chown(path4.c_str(), 12345, 12345) == 0) {
    EXPECT_FALSE(writeUninstallScript(path4, "x").has_value());
    EXPECT_EQ(ReadText(path4), "theirs");
  }

  // A leftover of our own is replaced; the new file is ours, 0700.
  const std::string path3 = dir / "own.sh";
  WriteText(path3, "old");
  ASSERT_TRUE(writeUninstallScript(path3, "new\n").has_value());
  EXPECT_EQ(ReadText(path3), "new\n");
  ASSERT_EQ(lstat(path3.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits too, so none of them may be set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace tarvolk::web
