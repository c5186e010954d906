// The self-uninstall end to end: the dashboard started from a copy of the
// binary inside an application bundle in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/places.h"
#include "support/support.h"
#include "support/web.h"

namespace tarvolk::testing {
namespace {

TEST(UninstallSelf, FromABundleRefusesAPlantedScriptThenRemovesTheBundle) {
  TempHome home;
  FakeTools tools;
  tools.Add("osascript");
  tools.Add("pgrep", "", 1);  // the application is gone at once
  TempDir tmp;
  const std::string bundle = home / "Applications/Tarvolk.app";
  const std::string exe = bundle + "/Contents/MacOS/Tarvolk";
  MakeDir(bundle + "/Contents/MacOS");
  // Running a copy puts the executable inside a bundle the test may lose; the built binary itself
  // stays where it is.
  std::filesystem::copy_file(TARVOLK_BINARY, exe);
  chmod(exe.c_str(), 0755);
  MakeDir(home / ".Trash");
  WriteText(platform::AppDataDir() + "/prefs.json", "{}");
  const std::string script = tmp / "tarvolk-uninstall.sh";
  const std::string victim = tmp / "victim";
  WriteText(victim, "keep");
  // The link occupies the script's name in the directory the dashboard gets as TMPDIR, so a write
  // that followed it would change the victim's text.
  Symlink(victim, script);

  const int port = FreePort();
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards oldTmp only
  // tells whether the variable was set, so an unset one is unset again, not left empty.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  Background dash({"dashboard", "--port", std::to_string(port)}, exe);
  oldTmp ? setenv("TMPDIR", savedTmp.c_str(), 1) : unsetenv("TMPDIR");
  WebClient c(port, WaitForKey(dash));
  ASSERT_TRUE(WaitUntil([&] { return c.Get("/").status == 200; })) << dash.err();
  EXPECT_EQ(nlohmann::json::parse(c.Get("/api/prefs").body)["app_path"], bundle);
  EXPECT_EQ(nlohmann::json::parse(c.Get("/api/system").body)["app_path"], bundle);

  // Another party's link at the script's name: refused, nothing followed.
  auto refused = c.Post("/api/uninstall-self", "");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(ReadText(victim), "keep");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the victim's regular file.
  ASSERT_EQ(lstat(script.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(PathExists(bundle));

  // Removes only the link, which frees the name for the second request and keeps the victim for
  // the last check.
  ASSERT_EQ(unlink(script.c_str()), 0);
  auto r = c.Post("/api/uninstall-self", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\n  \"uninstalling\": true\n}\n");
  // The reply can come before the removal is done, so the three paths are polled until all are
  // gone.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return !PathExists(bundle) && !PathExists(script) && !PathExists(platform::AppDataDir());
      },
      20));
  EXPECT_TRUE(PathExists(home / ".Trash/Tarvolk.app/Contents/MacOS/Tarvolk"));
  EXPECT_EQ(ReadText(victim), "keep");
  auto quit = tools.Calls("osascript");
  // Calls from both requests would be counted here, so a single one also shows that the refused
  // request never asked the application to quit.
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0], (std::vector<std::string>{"-e", "quit app \"Tarvolk\""}));
}

}  // namespace
}  // namespace tarvolk::testing
