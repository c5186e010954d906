// The Linux edition's applications and their uninstall: desktop entries of
// a temporary desktop with a system package, a Flatpak, a Snap, an AppImage
// and a user entry; icons through the icon themes; plans and removals.
#include "inventory/linux_apps.h"

#include <gtest/gtest.h>

#include <map>

#include "clean/xdg_trash.h"
#include "inventory/icon_theme.h"
#include "inventory/packages.h"
#include "support/desktop_apps.h"
#include "support/support.h"
#include "uninstall/apply.h"
#include "uninstall/linux_plan.h"
#include "util/fs.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk {
namespace {

using testing::FakeTools;
using testing::PathExists;
using testing::ReadText;
using testing::WriteFile;
using testing::WriteText;

// The LinuxDesktop base is constructed before the members, so `apps_` can be given *this and fill
// that desktop with its applications.
class LinuxApps : public ::testing::Test, public testing::LinuxDesktop {
 protected:
  void SetUp() override {
    // pgrep exits with 1 when no process matches, so no application counts as running unless a
    // test says otherwise.
    tools_.Add("pgrep", "", 1);
    // apt and sudo have to be on PATH for a removal command to be offered. As fakes they also
    // record calls, which lets a test prove that they were never run.
    tools_.Add("apt");
    tools_.Add("sudo");
  }

  // Keyed by BundleID, so of two applications with the same id only the last would remain. Using
  // [] with an unknown id gives an empty LinuxApp instead of an error.
  std::map<std::string, inventory::LinuxApp> ById(std::string_view lang = "") const {
    std::map<std::string, inventory::LinuxApp> out;
    for (auto& a : inventory::LinuxApplications(apps_.roots(), lang)) out[a.app.BundleID] = a;
    return out;
  }

  uninstall::Plan Plan(const std::string& app) const {
    auto plan = uninstall::FindLinux(app, apps_.roots());
    EXPECT_TRUE(plan.has_value()) << app;
    // A missing application is recorded as a failure, and the empty plan lets the test go on
    // without reading a value that is not there.
    return plan.value_or(uninstall::Plan{});
  }

  static std::vector<std::string> Paths(const std::vector<model::Item>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.Path);
    return out;
  }

  FakeTools tools_;
  testing::DesktopApps apps_{*this};
};

TEST_F(LinuxApps, ListsTheMenusApplicationsWithSourceVersionSizeAndLastUse) {
  auto apps = inventory::LinuxApplications(apps_.roots());
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.app.Name);
  // Sorted by name ignoring case; NoDisplay, Hidden and Link entries left out.
  EXPECT_EQ(names, (std::vector<std::string>{"GNU Image Manipulation Program", "Hello", "My Tool",
                                             "Pad Viewer", "Text Pad", "Zapper"}));
  struct Want {
    std::string id, path, source, version;
    int64_t size;
    std::string last_used;
  };
  // Measured instead of written out, because a Flatpak's size is that of its whole folder. Package
  // sizes are fixed: 2048 * 1024 = 2097152 bytes.
  const int64_t gimp_size = util::DirSize(h(".local/share/flatpak/app/org.gimp.GIMP")).bytes;
  // clang-format off
  const Want wants[] = {
      {"org.example.TextPad", apps_.textpad, "package", "1.2-3", 2048 * 1024,
       util::LocalDate(inventory::parseIsoUtc("2024-05-06T10:00:00Z"))},
      {"padviewer", apps_.viewer, "package", "1.2-3", 2048 * 1024, ""},
      {"org.gimp.GIMP", apps_.gimp, "flatpak", "2.10.38", gimp_size, ""},
      {"hello", apps_.hello, "snap", "2.10", 5000, ""},
      {"appimagekit-zapper", apps_.zapper, "appimage", "1.0", 3000, ""},
      {"mytool", apps_.mytool, "user", "", 100, ""},
  };
  // clang-format on
  auto by_id = ById();
  // Together with the loop this shows that no further application is listed.
  ASSERT_EQ(by_id.size(), std::size(wants));
  for (const auto& w : wants) {
    // Has to come first: by_id[w.id] would add an empty entry for an unknown id.
    ASSERT_TRUE(by_id.contains(w.id)) << w.id;
    const inventory::App& a = by_id[w.id].app;
    EXPECT_EQ(a.Path, w.path) << w.id;
    EXPECT_EQ(a.Source, w.source) << w.id;
    EXPECT_EQ(a.Version, w.version) << w.id;
    EXPECT_EQ(a.Size, w.size) << w.id;
    EXPECT_EQ(a.LastUsed, w.last_used) << w.id;
    // Only mytool and padviewer have no icon to show, so theirs is the only IconV that is not
    // positive.
    EXPECT_EQ(a.IconV > 0, w.id != "mytool" && w.id != "padviewer") << w.id;  // icons only
  }
  // These three fields are what a removal needs: the package to name, whether the Flatpak belongs
  // to the user, and where the AppImage itself lies.
  EXPECT_EQ(by_id["org.example.TextPad"].package, "textpad");
  EXPECT_TRUE(by_id["org.gimp.GIMP"].user_install);
  EXPECT_EQ(by_id["appimagekit-zapper"].location, apps_.zapper_image);
}

// The encoding after the dot is ignored, and a language with a country falls back to the language:
// de_DE.UTF-8 gives the same name as de. Without a translation, as for fr_FR, the plain Name is
// used.
TEST_F(LinuxApps, NamesFollowTheAskedLanguage) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Text Pad"},          {"zh_CN", "文本板"},
      {"zh_CN.UTF-8", "文本板"}, {"de_DE.UTF-8", "Textblock"},
      {"de", "Textblock"},       {"fr_FR", "Text Pad"},
  };
  for (const auto& [lang, name] : cases) {
    EXPECT_EQ(ById(lang)["org.example.TextPad"].app.Name, name) << lang;
  }
}

TEST_F(LinuxApps, IconsComeFromTheThemesInTheLargestFittingSize) {
  const auto r = apps_.roots();
  const std::pair<std::string, std::string> cases[] = {
      // 16, 48 and 128 pixels: 48 is the largest that fits 64.
      {apps_.textpad, apps_.sys("usr/share/icons/hicolor/48x48/apps/textpad.png")},
      // A scalable icon before a smaller PNG.
      {apps_.gimp,
       h(".local/share/flatpak/exports/share/icons/hicolor/scalable/apps/org.gimp.GIMP.svg")},
      // An absolute Icon value.
      {apps_.hello, apps_.sys("snap/hello/7/meta/gui/icon.png")},
      // Only a bigger one.
      {apps_.zapper, h(".local/share/icons/hicolor/256x256/apps/appimagekit-zapper.png")},
      {apps_.mytool, ""},
      // Not a desktop file of the application folders.
      {h("elsewhere/org.example.TextPad.desktop"), ""},
      {apps_.sys("usr/share/applications/../icons/x.desktop"), ""},
  };
  // Its icon name is one that the themes do have, so the empty result comes from the file's place
  // alone.
  WriteText(h("elsewhere/org.example.TextPad.desktop"), "[Desktop Entry]\nIcon=textpad\n");
  for (const auto& [file, icon] : cases) EXPECT_EQ(inventory::LinuxIconFile(file, r), icon) << file;

  // The desktop's own theme comes first, in either folder layout.
  WriteText(h(".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-icon-theme-name = Paper\n");
  WriteText(h(".icons/Paper/apps/64/textpad.svg"), "<svg/>");
  // The SVG of the chosen theme wins although hicolor has a PNG of 48 pixels: the theme is decided
  // before size or format.
  EXPECT_EQ(inventory::LinuxIconFile(apps_.textpad, r), h(".icons/Paper/apps/64/textpad.svg"));
  WriteText(h(".icons/Paper/64x64/apps/textpad.png"), "png");
  // Both files are now there for size 64, and the PNG is taken before the SVG.
  EXPECT_EQ(inventory::LinuxIconFile(apps_.textpad, r), h(".icons/Paper/64x64/apps/textpad.png"));
  // Neither a folder part nor another kind of file is ever looked up.
  inventory::IconPlaces places = inventory::linuxIconPlaces(r);
  // The path leads from a theme folder to an icon that exists, so only the slashes in the name can
  // be the reason for finding nothing.
  EXPECT_EQ(inventory::FindIcon("../hicolor/48x48/apps/textpad", places), "");
  // Exists and is given by its full path, but is no image.
  WriteText(h("notes.txt"), "x");
  EXPECT_EQ(inventory::FindIcon(h("notes.txt"), places), "");
}

TEST_F(LinuxApps, PlanKeepsWhatAnotherApplicationSharesAndListsTheCommand) {
  WriteFile(h(".config/Pad/settings"), 10);  // Pad Viewer's too
  WriteFile(h(".local/share/org.example.TextPad/notes"), 20);
  WriteFile(h(".cache/textpad/blob"), 30);
  WriteFile(h(".local/state/textpad/history"), 40);
  WriteFile(h(".config/gtk-3.0/bookmarks"), 5);  // the desktop's own
  WriteFile(h(".config/textpadctl/conf"), 5);    // a tool on PATH
  WriteFile(h(".config/unrelated/conf"), 5);
  // One autostart entry starts textpad and the next another program; only the first may go with
  // the application.
  WriteText(h(".config/autostart/textpad-tray.desktop"),
            "[Desktop Entry]\nType=Application\nExec=/usr/bin/textpad --tray\n");
  WriteText(h(".config/autostart/other.desktop"), "[Desktop Entry]\nExec=/usr/bin/other\n");
  // A program of that name on PATH makes .config/textpadctl its own folder, although the name
  // begins with textpad.
  tools_.Add("textpadctl");

  // The application is found by its name in any letter case.
  auto plan = Plan("text pad");
  EXPECT_EQ(plan.App.Path, apps_.textpad);
  EXPECT_EQ(plan.App.Source, "package");
  EXPECT_EQ(
      Paths(plan.Items),
      (std::vector<std::string>{h(".local/share/org.example.TextPad"), h(".local/state/textpad"),
                                h(".cache/textpad"), h(".config/autostart/textpad-tray.desktop")}));
  for (const auto& it : plan.Items) EXPECT_EQ(it.Category, "uninstall-leftover") << it.Path;
  // The detail is the path relative to the home folder.
  EXPECT_EQ(plan.Items[0].Detail, ".local/share/org.example.TextPad");
  // `Kept` holds only folders whose names fit but that have another owner. The bookmarks and
  // .config/unrelated never fitted, so they are in neither list.
  ASSERT_EQ(plan.Kept.size(), 2u);
  EXPECT_EQ(plan.Kept[0].Path, h(".config/Pad"));
  EXPECT_EQ(plan.Kept[0].Why, "also belongs to Pad Viewer (padviewer)");
  EXPECT_EQ(plan.Kept[1].Path, h(".config/textpadctl"));
  EXPECT_EQ(plan.Kept[1].Why, "belongs to the program textpadctl on PATH");
  // A system package is removed by the user, with the package manager.
  EXPECT_EQ(plan.Command, (std::vector<std::string>{"sudo", "apt", "remove", "textpad"}));
  // The command is only shown to the user; RemoveApp must not start it.
  EXPECT_FALSE(plan.RunsCommand);

  // The removal takes the user data only and runs nothing.
  auto done = uninstall::RemoveApp(plan, clean::kQuarantine);
  // Four is the number of items in the plan; the kept folders are not counted.
  EXPECT_EQ(done.Summary.Removed, 4) << ::testing::PrintToString(done.Summary.Errors);
  EXPECT_EQ(done.Command, "");
  EXPECT_FALSE(PathExists(h(".cache/textpad")));
  EXPECT_TRUE(PathExists(h(".config/Pad/settings")));
  EXPECT_TRUE(PathExists(h(".config/textpadctl/conf")));
  EXPECT_TRUE(PathExists(h(".config/gtk-3.0/bookmarks")));
  EXPECT_TRUE(PathExists(h(".config/autostart/other.desktop")));
  // The desktop entry belongs to the package and stays until the package manager removes it.
  EXPECT_TRUE(PathExists(apps_.textpad));
  for (const char* tool : {"apt", "sudo"}) EXPECT_TRUE(tools_.Calls(tool).empty()) << tool;
}

// An entry in the user's folder hides the system's entry with the same file name. Path and name
// then come from the copy, while source, package and version are still those of the system entry
// behind it.
TEST_F(LinuxApps, UsersCopyOfASystemEntryStaysTheSystemsApplication) {
  const std::string copy = h(".local/share/applications/org.example.TextPad.desktop");
  WriteText(copy, "[Desktop Entry]\nType=Application\nName=My Pad\nExec=/usr/bin/textpad -x\n");
  auto app = ById()["org.example.TextPad"];
  EXPECT_EQ(app.app.Path, copy);
  EXPECT_EQ(app.app.Name, "My Pad");
  EXPECT_EQ(app.app.Source, "package");
  EXPECT_EQ(app.package, "textpad");
  EXPECT_EQ(app.app.Version, "1.2-3");
  auto plan = Plan("my pad");
  // Only the copy can be removed here, and as a leftover, since the application itself goes with
  // the package.
  EXPECT_EQ(Paths(plan.Items), std::vector<std::string>{copy});
  EXPECT_EQ(plan.Items[0].Category, "uninstall-leftover");
  EXPECT_EQ(plan.Command, (std::vector<std::string>{"sudo", "apt", "remove", "textpad"}));
}

// The second argument is the package system that owns the program, and it picks the tool: dpkg
// leads to apt, rpm to dnf, and pacman to itself with -R in place of "remove".
TEST_F(LinuxApps, PackageManagerCommandFollowsTheOwnerAndWhatIsOnPath) {
  EXPECT_EQ(uninstall::packageCommand("vim", "dpkg"),
            (std::vector<std::string>{"sudo", "apt", "remove", "vim"}));
  tools_.Add("dnf");
  tools_.Add("pacman");
  EXPECT_EQ(uninstall::packageCommand("vim", "rpm"),
            (std::vector<std::string>{"sudo", "dnf", "remove", "vim"}));
  EXPECT_EQ(uninstall::packageCommand("vim", "pacman"),
            (std::vector<std::string>{"sudo", "pacman", "-R", "vim"}));
  // Points PATH at a folder that was never made. With no tool to be found the command is empty,
  // rather than one that could not run.
  testing::ScopedEnv empty_path("PATH", h("no-tools"));
  EXPECT_TRUE(uninstall::packageCommand("vim", "dpkg").empty());
}

TEST_F(LinuxApps, AppImageUninstallQuarantinesTheImageItsEntryAndItsData) {
  // "Zapper" and "zapper" both count as the application's data, so letter case plays no part in
  // the match.
  WriteFile(h(".config/Zapper/settings.json"), 50);
  WriteFile(h(".local/share/zapper/db"), 60);
  auto plan = Plan("zapper");
  // No package manager knows an AppImage, so removing its files is the whole uninstall.
  EXPECT_TRUE(plan.Command.empty());
  const std::string icon = h(".local/share/icons/hicolor/256x256/apps/appimagekit-zapper.png");
  // The image comes first, then its entry and icon, then the user's data.
  EXPECT_EQ(Paths(plan.Items),
            (std::vector<std::string>{apps_.zapper_image, apps_.zapper, icon, h(".config/Zapper"),
                                      h(".local/share/zapper")}));
  EXPECT_EQ(plan.Items[0].Category, "uninstall-app");
  EXPECT_EQ(plan.Items[1].Detail, "desktop entry");
  // The AppImage's own path is a root of this removal, nothing beside it.
  auto roots = uninstall::ExtraRoots(plan);
  // The image lies outside the usual data folders, so its removal has to be allowed expressly.
  // Allowing the whole Applications folder would open its neighbours to removal too.
  EXPECT_NE(std::ranges::find(roots, apps_.zapper_image), roots.end());
  EXPECT_EQ(std::ranges::find(roots, h("Applications")), roots.end());

  // A neighbour of the image, there to show that only the image leaves the folder.
  WriteFile(h("Applications/keep.bin"), 1);
  auto done = uninstall::RemoveApp(plan, clean::kQuarantine);
  ASSERT_EQ(done.Summary.Removed, 5) << ::testing::PrintToString(done.Summary.Errors);
  for (const auto& p : Paths(plan.Items)) EXPECT_FALSE(PathExists(p)) << p;
  EXPECT_TRUE(PathExists(h("Applications/keep.bin")));
  // Recoverable from the desktop's Trash, with where each came from.
  const std::string trash = h(".local/share/Trash") + "/";
  EXPECT_TRUE(PathExists(trash + "files/Zapper-1.0-x86_64.AppImage"));
  // The configuration folder is moved whole under its own name, and the 50 bytes show that the
  // content came along.
  EXPECT_EQ(ReadText(trash + "files/Zapper/settings.json").size(), 50u);
  // The Trash records the original path percent-encoded, so the expected path is encoded in the
  // same way before the search.
  EXPECT_NE(ReadText(trash + "info/Zapper-1.0-x86_64.AppImage.trashinfo")
                .find("Path=" + util::PercentEncodePath(apps_.zapper_image)),
            std::string::npos);
}

TEST_F(LinuxApps, UserEntryTakesItsProgramOnlyWhenNoOtherEntryStartsIt) {
  // With a single entry starting it, the program goes together with that entry.
  auto plan = Plan("My Tool");
  EXPECT_EQ(Paths(plan.Items), (std::vector<std::string>{apps_.mytool_program, apps_.mytool}));
  // A second entry starts the same program with another argument. Removing the program now would
  // break that entry, so it moves from the items to `Kept`.
  WriteText(h(".local/share/applications/mytool-debug.desktop"),
            "[Desktop Entry]\nType=Application\nName=My Tool (debug)\nExec=" +
                apps_.mytool_program + " --debug\n");
  // The id works as well as the name used above.
  plan = Plan("mytool");
  EXPECT_EQ(Paths(plan.Items), (std::vector<std::string>{apps_.mytool}));
  ASSERT_EQ(plan.Kept.size(), 1u);
  EXPECT_EQ(plan.Kept[0].Why, "also started by My Tool (debug)");
}

TEST_F(LinuxApps, FlatpakIsRemovedByFlatpakAndOnlyWhenItSucceeds) {
  WriteFile(h(".var/app/org.gimp.GIMP/config/gimprc"), 70);
  WriteFile(h(".config/GIMP/2.10/sessionrc"), 80);
  tools_.Add("flatpak", "Uninstalling org.gimp.GIMP\nDone.\n");
  // Here the application is asked for by the path of its desktop file.
  auto plan = Plan(apps_.gimp);
  EXPECT_EQ(plan.App.BundleID, "org.gimp.GIMP");
  // A Flatpak of the user's own needs --user, and -y answers the question that would otherwise
  // wait for input.
  EXPECT_EQ(plan.Command,
            (std::vector<std::string>{"flatpak", "uninstall", "--user", "-y", "org.gimp.GIMP"}));
  // Unlike a system package, a Flatpak is removed by RemoveApp itself, which runs the command.
  EXPECT_TRUE(plan.RunsCommand);
  EXPECT_EQ(Paths(plan.Items),
            (std::vector<std::string>{h(".config/GIMP"), h(".var/app/org.gimp.GIMP")}));
  EXPECT_TRUE(tools_.Calls("flatpak").empty());  // planning runs nothing

  // A failing tool: nothing else goes.
  FakeTools failing;
  failing.Add("flatpak", "error: not installed", 1);
  failing.Add("pgrep", "", 1);
  auto refused = uninstall::RemoveApp(plan, clean::kQuarantine);
  // The command counts as the one failure. It runs before the data is touched, so a refusal leaves
  // the application and its settings together.
  EXPECT_EQ(refused.Summary.Failed, 1);
  EXPECT_EQ(refused.Summary.Removed, 0);
  EXPECT_EQ(refused.Output, "error: not installed");
  EXPECT_TRUE(PathExists(h(".config/GIMP/2.10/sessionrc")));
  ASSERT_EQ(refused.Summary.Errors.size(), 1u);
  // The error names the full command line and its exit status; what the tool printed is in
  // `Output`.
  EXPECT_EQ(refused.Summary.Errors[0], "flatpak uninstall --user -y org.gimp.GIMP: exit status 1");
}

TEST_F(LinuxApps, FlatpakRemovalRunsExactlyItsCommandThenCleans) {
  WriteFile(h(".var/app/org.gimp.GIMP/config/gimprc"), 70);
  tools_.Add("flatpak", "Uninstalling org.gimp.GIMP\nDone.");
  // The id is matched in any letter case, but the command below has the spelling of the entry.
  auto plan = Plan("org.gimp.gimp");
  auto done = uninstall::RemoveApp(plan, clean::kQuarantine);
  // Exactly one call, with exactly the planned arguments.
  EXPECT_EQ(
      tools_.Calls("flatpak"),
      (std::vector<std::vector<std::string>>{{"uninstall", "--user", "-y", "org.gimp.GIMP"}}));
  EXPECT_EQ(done.Command, "flatpak uninstall --user -y org.gimp.GIMP");
  EXPECT_EQ(done.Output, "Uninstalling org.gimp.GIMP\nDone.");
  // Counts the data folder under .var/app only; what flatpak removed itself is not included.
  EXPECT_EQ(done.Summary.Removed, 1);
  EXPECT_FALSE(PathExists(h(".var/app/org.gimp.GIMP")));
}

TEST_F(LinuxApps, SnapIsRemovedBySnapAndRunningProgramsAreFound) {
  auto plan = Plan("hello");
  EXPECT_EQ(plan.Command, (std::vector<std::string>{"snap", "remove", "hello"}));
  EXPECT_TRUE(plan.RunsCommand);
  EXPECT_TRUE(plan.Running.empty());

  // Replaces the pgrep of SetUp by one that reports a process, so the next plan has to list its
  // line.
  tools_.Add("pgrep", "4242 " + apps_.zapper_image + " --fast\n");
  auto running = Plan("zapper");
  EXPECT_EQ(running.Running, (std::vector<std::string>{"4242 " + apps_.zapper_image + " --fast"}));
  auto calls = tools_.Calls("pgrep");
  ASSERT_FALSE(calls.empty());
  // The path is quoted so that its dots match dots only and not just any character.
  const std::string quoted = uninstall::literalPattern(apps_.zapper_image);
  // The pattern accepts the full path or the bare file name, at the start of the command line and
  // followed by a space or the end; a longer name such as Zapper-1.0-x86_64.AppImage.old does not
  // match. The -- keeps the pattern from being read as an option. The last call is taken because
  // planning for hello may have asked pgrep too.
  EXPECT_EQ(calls.back(),
            (std::vector<std::string>{"-fl", "--",
                                      "^(" + quoted + "|Zapper-1\\.0-x86_64\\.AppImage)( |$)"}));
}

TEST_F(LinuxApps, UnknownApplicationsAreNotFound) {
  // The empty string is among them because it lies inside any name and must still find nothing.
  for (const std::string& app :
       {std::string(), std::string("nothing here"), h(".local/share/applications/none.desktop")}) {
    auto plan = uninstall::FindLinux(app, apps_.roots());
    ASSERT_FALSE(plan.has_value()) << app;
    EXPECT_EQ(plan.error().message, "app not found: " + app);
  }
}

TEST(LinuxPackages, ReadersOfPackageRecords) {
  // The quotes belong to the YAML, not to the version.
  EXPECT_EQ(inventory::snapYamlVersion("name: x\nversion: \"1.0.2\"\n"), "1.0.2");
  EXPECT_EQ(inventory::snapYamlVersion("name: x\n"), "");
  // Single quotes are accepted and entities decoded. The next case shows that the tag name has to
  // match as a whole, as "releasesx" is not "release".
  EXPECT_EQ(inventory::metainfoVersion("<releases><release version='3&amp;4'/></releases>"), "3&4");
  EXPECT_EQ(inventory::metainfoVersion("<releasesx version='1'/>"), "");
  // One day after the epoch is 24 * 3600 = 86400. Only times ending in Z are read; one with an
  // offset gives -1.
  EXPECT_EQ(inventory::parseIsoUtc("1970-01-02T00:00:00Z"), 86400);
  EXPECT_EQ(inventory::parseIsoUtc("1970-01-02T00:00:00+01:00"), -1);
  auto used = inventory::recentlyUsed(
      "<bookmark:application name=\"Gedit\" exec=\"&apos;/usr/bin/gedit %u&apos;\" "
      "modified=\"1970-01-01T00:01:40Z\" count=\"1\"/>");
  // 00:01:40 is 100 seconds. The time is stored under the application's name and under its
  // program, which is "gedit" once the quotes, folder and %u are taken off the command.
  EXPECT_EQ(used, (std::map<std::string, int64_t>{{"Gedit", 100}, {"gedit", 100}}));
}

}  // namespace
}  // namespace tarvolk
