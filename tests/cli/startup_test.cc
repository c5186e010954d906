// End-to-end: `tarvolk startup` lists the startup items and turns one off,
// on a Linux home with a fake systemctl and on the Mac layout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"

namespace tarvolk::testing {
namespace {

TEST(StartupCommand, TurnsALinuxEntryOffAndListsIt) {
  LinuxDesktop desktop;
  TempDir etc;
  // Points the system-wide autostart lookup at a path in an empty temporary folder, so entries of
  // the machine running the test cannot upset the count of one item below.
  ScopedEnv dirs("XDG_CONFIG_DIRS", etc / "xdg");
  FakeTools tools;
  // Set up this way, the fake leaves the user's service manager without an answer. The listing
  // must still succeed and report that as a note.
  AddFakeSystemctl(tools, "", "", 1);
  const std::string entry = desktop.h(".config/autostart/sync.desktop");
  WriteText(entry, "[Desktop Entry]\nName=Sync\nExec=sync-daemon --quiet\n# kept\n");

  auto r = RunTarvolk({"startup", "--disable", entry});
  ASSERT_EQ(r.status, 0) << r.err;
  // Turning an entry off adds Hidden=true directly below the group header and leaves the other
  // lines, even the comment, as they were.
  EXPECT_EQ(ReadText(entry),
            "[Desktop Entry]\nHidden=true\nName=Sync\nExec=sync-daemon --quiet\n# kept\n");
  EXPECT_NE(r.out.find("disabled   user          autostart Sync"), std::string::npos) << r.out;

  r = RunTarvolk({"startup", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  // A disabled entry stays in the list, since otherwise it could not be found to enable it again.
  ASSERT_EQ(j["items"].size(), 1u);
  EXPECT_EQ(j["items"][0]["path"], entry);
  EXPECT_EQ(j["items"][0]["disabled"], true);
  ASSERT_EQ(j["notes"].size(), 1u);
  EXPECT_NE(r.err.find("note: the user's service manager did not answer"), std::string::npos);

  // An unknown item is a failed operation with status 1, whereas the contradictory flags below are
  // a usage error with status 2.
  r = RunTarvolk({"startup", "--enable", "system:cron.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "startup item not found: system:cron.service\n");
  r = RunTarvolk({"startup", "--enable", entry, "--disable", entry});
  EXPECT_EQ(r.status, 2);
}

TEST(StartupCommand, MacJobsKeepTheirLaunchdFlow) {
  TempHome home;
  FakeTools tools;
  tools.Add("launchctl");
  const std::string job = home / "Library/LaunchAgents/com.example.sync.plist";
  WritePlist(job, {{"Label", "com.example.sync"}, {"Program", "/opt/sync"}});
  auto r = RunTarvolk({"startup", "--disable", job});
  ASSERT_EQ(r.status, 0) << r.err;
  bool bootout = false;
  // Other launchctl calls are allowed; one bootout among them is enough.
  for (const auto& call : tools.Calls("launchctl")) bootout = bootout || call[0] == "bootout";
  EXPECT_TRUE(bootout);
  r = RunTarvolk({"startup"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("com.example.sync"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("launchd"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarvolk::testing
