// End-to-end tests of `tarvolk apps` and `tarvolk uninstall` on a Linux
// desktop: desktop entries in a temporary home and data folder, fake
// package tools on PATH that record their arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/desktop_apps.h"
#include "support/support.h"

namespace tarvolk {
namespace {

using testing::PathExists;
using testing::RunTarvolk;
using testing::WriteFile;

// Checks what the binary lists and removes on a Linux desktop, and which package tools it starts
// to do so. The LinuxDesktop base is built first, apps_ then puts the applications into it, and
// SetUp adds the fake tools and some user data. Tests compare the printed text with the recorded
// calls and the files left on disk, so a command that is only suggested can be told from one that
// ran.
class LinuxAppsCli : public ::testing::Test, public testing::LinuxDesktop {
 protected:
  void SetUp() override {
    // Exit status 1 without output is how pgrep says that no process matched, so applications
    // count as not running unless a test replaces this.
    tools_.Add("pgrep", "", 1);
    // Present so that an unwanted call would be recorded.
    for (const char* tool : {"sudo", "dnf", "apt"}) tools_.Add(tool);
    tools_.Add("flatpak", "Uninstalling org.gimp.GIMP\nUninstalled.");
    WriteFile(h(".var/app/org.gimp.GIMP/config/gimprc"), 70);
    // Settings stored under the application's name, not its identifier. Together with the folder
    // above they make the two removed items.
    WriteFile(h(".config/GIMP/2.10/sessionrc"), 80);
  }

  testing::FakeTools tools_;
  testing::DesktopApps apps_{*this};
};

TEST_F(LinuxAppsCli, AppsShowsTheMenusApplicationsWithTheirSources) {
  auto r = RunTarvolk({"apps"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SOURCE         ID\n"), std::string::npos) << r.out;
  // Name (cut to 28 characters), last use, source label, identifier.
  for (const char* row : {"  GNU Image Manipulation Prog… ?                      Flatpak        "
                          "org.gimp.GIMP\n",
                          "  Zapper                       ?                      AppImage       "
                          "appimagekit-zapper\n",
                          "  My Tool                      ?                      User entry     "
                          "mytool\n",
                          "  Text Pad                     2024-05-0",
                          "System package "
                          "org.example.TextPad\n"}) {
    // Pieces are searched for one by one, so the Text Pad row can be split inside its date; the
    // last digit and the time are left unchecked.
    EXPECT_NE(r.out.find(row), std::string::npos) << row << r.out;
  }
  // The first three are entries that must not be listed. The last is a column heading: on Linux
  // the column is just "ID".
  for (const char* hidden : {"Helper", "Web Site", "Gone", "BUNDLE ID"}) {
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  }

  auto j = RunTarvolk({"apps", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  // Keyed by identifier, so the order of the list does not matter. A missing application reads as
  // an empty string and fails its check.
  std::map<std::string, std::string> sources;
  // Kept in a variable because looping over a member of a temporary document would leave the loop
  // with a dangling reference.
  const auto listed = nlohmann::json::parse(j.out);
  for (const auto& a : listed["apps"]) {
    sources[a["bundle_id"].get<std::string>()] = a["source"].get<std::string>();
  }
  EXPECT_EQ(sources["org.gimp.GIMP"], "flatpak");
  EXPECT_EQ(sources["appimagekit-zapper"], "appimage");
  EXPECT_EQ(sources["mytool"], "user");
  EXPECT_EQ(sources["org.example.TextPad"], "package");
}

TEST_F(LinuxAppsCli, FlatpakIsRemovedByItsToolOnlyWithApply) {
  auto dry = RunTarvolk({"uninstall", "GIMP"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("The application itself is removed by its own tool: flatpak uninstall "
                         "--user -y org.gimp.GIMP\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("DRY RUN — add --apply to run that command and remove all listed items."),
            std::string::npos);
  // The dry run prints the command but must neither start it nor touch the data.
  EXPECT_TRUE(tools_.Calls("flatpak").empty());
  EXPECT_TRUE(PathExists(h(".var/app/org.gimp.GIMP")));

  auto done = RunTarvolk({"uninstall", "--apply", "GIMP"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(
      tools_.Calls("flatpak"),
      (std::vector<std::vector<std::string>>{{"uninstall", "--user", "-y", "org.gimp.GIMP"}}));
  // The command line comes first, then the tool's own output, then the count of removed items.
  EXPECT_NE(done.out.find("\n$ flatpak uninstall --user -y org.gimp.GIMP\nUninstalling "
                          "org.gimp.GIMP\nUninstalled.\nremoved 2 items"),
            std::string::npos)
      << done.out;
  EXPECT_FALSE(PathExists(h(".var/app/org.gimp.GIMP")));
  EXPECT_FALSE(PathExists(h(".config/GIMP")));
}

TEST_F(LinuxAppsCli, SystemPackageGetsTheCommandToRunAndNothingRuns) {
  tools_.Add("rpm", "textpad");  // dpkg does not know the package: the rpm database does
  WriteFile(h(".config/org.example.TextPad/prefs"), 10);
  // The dry run has to come first, because the run with --apply deletes the settings folder that
  // both check.
  for (bool apply : {false, true}) {
    std::vector<std::string> args{"uninstall", "Text Pad"};
    // Inserted before the name, since flags after the application are not read.
    if (apply) args.insert(args.begin() + 1, "--apply");
    auto r = RunTarvolk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The application itself is not removed by tarvolk; to remove it, run:\n"
                         "  sudo dnf remove textpad\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(PathExists(h(".config/org.example.TextPad")), !apply);
  }
  for (const char* tool : {"sudo", "dnf", "apt", "flatpak"}) {
    EXPECT_TRUE(tools_.Calls(tool).empty()) << tool;
  }
  // Even with --apply only the user's settings go; the packaged application stays for its package
  // manager.
  EXPECT_TRUE(PathExists(apps_.textpad));
}

TEST_F(LinuxAppsCli, RunningApplicationIsNotRemovedWithoutForce) {
  // Replaces the silent pgrep from SetUp with one that reports process 4242 running the AppImage.
  tools_.Add("pgrep", "4242 " + apps_.zapper_image + "\n");
  auto r = RunTarvolk({"uninstall", "--apply", "Zapper"});
  // The refusal has its own exit status, 3, and the image must still be there afterwards.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("WARNING: app is running: [4242 " + apps_.zapper_image + "]"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(PathExists(apps_.zapper_image));
  EXPECT_TRUE(tools_.Calls("osascript").empty());
}

}  // namespace
}  // namespace tarvolk
