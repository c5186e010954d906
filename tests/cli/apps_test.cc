// End-to-end tests of `tarvolk apps` and `tarvolk uninstall` with a
// temporary home holding ~/Applications bundles and their leftovers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk {
namespace {

using testing::FakeTools;
using testing::PathExists;
using testing::RunTarvolk;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;
using testing::WritePlist;

// The payload is always written as "bin", whatever CFBundleExecutable in `keys` says. Returns
// `path` so that a caller can build and remember a bundle in one step.
std::string MakeBundle(const std::string& path, const std::map<std::string, std::string>& keys,
                       int64_t payload) {
  WritePlist(path + "/Contents/Info.plist", keys);
  WriteFile(path + "/Contents/MacOS/bin", payload);
  return path;
}

// Bundle sizes include the generated Info.plist, so the expected text measures them instead of
// spelling them out.
std::string Human(const std::string& path) { return util::HumanSize(util::DirSize(path).bytes); }

// Right-aligns a size in the report's ten-column field: "512 B" gets five spaces in front. `s`
// must not be longer than ten characters, since the subtraction is unsigned.
std::string Pad10(const std::string& s) { return std::string(10 - s.size(), ' ') + s; }

// The one quarantine folder of the run, or "" when there is none.
std::string QuarantineFolder(const std::string& home) {
  // A Trash folder that cannot be listed counts as no quarantine, which is what the dry-run and
  // shred tests expect to see.
  auto names = util::ListDir(home + "/.Trash");
  if (!names) return "";
  for (const auto& n : *names) {
    if (util::StartsWith(n, "tarvolk-")) return home + "/.Trash/" + n;
  }
  return "";
}

// Every test gets a new home with four bundles and a set of leftovers, and fake versions of the
// system tools the command calls. Photo Editor is the app that gets uninstalled; the other bundles
// and folders are there to be listed or to be left alone.
class AppsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source of the LAST USED column, of which only the day "2024-05-06" is shown.
    fake_.Add("mdls", "2024-05-06 10:00:00 +0000");
    // pgrep exits with 1 when nothing matches, so by default no app is running. Tests that need a
    // running app add another answer for pgrep.
    fake_.Add("pgrep", "", 1);
    fake_.Add("osascript");
    editor_ = MakeBundle(home_ / "Applications/Photo Editor.app",
                         {{"CFBundleIdentifier", "com.acme.PhotoEditor"},
                          {"CFBundleShortVersionString", "1.4"},
                          {"CFBundleExecutable", "Photo Editor"}},
                         4096);
    // These two make the "mail" filter work for its result: this one matches by name only, and
    // Inbox matches only through its identifier, in capitals.
    MakeBundle(home_ / "Applications/Mail Helper.app", {{"CFBundleIdentifier", "org.x.helper"}},
               10);
    MakeBundle(home_ / "Applications/Inbox.app", {{"CFBundleIdentifier", "com.acme.MAILBOX"}}, 20);
    MakeBundle(home_ / "Applications/Quiet.app", {{"CFBundleIdentifier", "net.quiet.Quiet"}}, 30);

    // The three leftovers of Photo Editor hold 1024 + 512 + 100 = 1636 bytes, the figure Report()
    // relies on. Each is found differently: the first by the app's name, the other two by its
    // bundle identifier.
    WriteFile(home_ / "Library/Application Support/Photo Editor/library.db", 1024);
    WriteFile(home_ / "Library/Caches/com.acme.PhotoEditor/blob", 512);
    WriteFile(home_ / "Library/Preferences/com.acme.PhotoEditor.plist", 100);
    // Near misses: an identifier that merely contains "PhotoEditor" under another vendor, and the
    // cache of a different app. Neither may appear in the plan.
    WriteFile(home_ / "Library/Caches/com.apple.PhotoEditorAgent/x", 7);
    WriteFile(home_ / "Library/Caches/net.quiet.Quiet/x", 9);
  }

  // The plan's console report for Photo Editor.
  std::string Report() const {
    // Only the bundle's size is measured. The leftovers are fixed by SetUp, so their sizes are
    // literal: 1636 / 1024 is 1.598, printed as 1.6 KB. Changing a size in SetUp means changing
    // the text and the 1636 here too.
    std::string bundle = Human(editor_);
    return "Uninstall plan for Photo Editor (com.acme.PhotoEditor) 1.4\n"
           "\n== App Bundle (" +
           bundle + ") ==\n" + Pad10(bundle) +
           "  ~/Applications/Photo Editor.app  — application bundle\n"
           "\n== App Leftovers (1.6 KB) ==\n"
           "    1.0 KB  ~/Library/Application Support/Photo Editor  — Application Support/Photo "
           "Editor\n"
           "     512 B  ~/Library/Caches/com.acme.PhotoEditor  — Caches/com.acme.PhotoEditor\n"
           "     100 B  ~/Library/Preferences/com.acme.PhotoEditor.plist  — "
           "Preferences/com.acme.PhotoEditor.plist\n"
           "\nTOTAL: " +
           util::HumanSize(util::DirSize(editor_).bytes + 1636) + " across 4 items\n";
  }

  // In the order of the plan, bundle first, because the JSON test compares the items by index.
  // Other tests use the list to check that everything is still there or that everything is gone.
  std::vector<std::string> Planned() const {
    return {editor_, home_ / "Library/Application Support/Photo Editor",
            home_ / "Library/Caches/com.acme.PhotoEditor",
            home_ / "Library/Preferences/com.acme.PhotoEditor.plist"};
  }

  TempHome home_;
  FakeTools fake_;
  // Path of the Photo Editor bundle, set by SetUp.
  std::string editor_;
};

TEST_F(AppsCli, AppsListsEveryBundleOrFiltersByNameOrIdentifier) {
  auto all = RunTarvolk({"apps"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
  // Builds one expected line. The name is padded to 28 columns, so "Inbox" is followed by 23
  // spaces, and the date is the one the fake mdls gives for every bundle.
  auto row = [&](const std::string& name, const std::string& id) {
    std::string n = name + std::string(28 - name.size(), ' ');
    return Pad10(Human(home_ / ("Applications/" + name + ".app"))) + "  " + n +
           " 2024-05-06             " + id + "\n";
  };
  const std::string head =
      "Installed applications (by name):\n"
      "      SIZE  NAME                         LAST USED              BUNDLE ID\n";
  // Adds up bytes and formats once; summing the rounded sizes of the rows could give another
  // total.
  int64_t all_bytes = 0;
  for (const char* n : {"Inbox", "Mail Helper", "Photo Editor", "Quiet"}) {
    all_bytes += util::DirSize(home_ / (std::string("Applications/") + n + ".app")).bytes;
  }
  EXPECT_EQ(all.out, head + row("Inbox", "com.acme.MAILBOX") + row("Mail Helper", "org.x.helper") +
                         row("Photo Editor", "com.acme.PhotoEditor") +
                         row("Quiet", "net.quiet.Quiet") +
                         "\nTOTAL: " + util::HumanSize(all_bytes) + " across 4 apps\n");

  // Lowercase "mail" must find both "Mail Helper" and "com.acme.MAILBOX", so the match ignores
  // case and looks at name and identifier. The total covers the filtered rows only.
  auto mail = RunTarvolk({"apps", "mail"});
  int64_t mail_bytes = util::DirSize(home_ / "Applications/Inbox.app").bytes +
                       util::DirSize(home_ / "Applications/Mail Helper.app").bytes;
  EXPECT_EQ(mail.out, head + row("Inbox", "com.acme.MAILBOX") + row("Mail Helper", "org.x.helper") +
                          "\nTOTAL: " + util::HumanSize(mail_bytes) + " across 2 apps\n");

  // The filter does not apply to the JSON list.
  auto json = RunTarvolk({"apps", "--json", "mail"});
  EXPECT_EQ(json.status, 0);
  auto j = nlohmann::json::parse(json.out);
  // Stops the test here on a wrong count, since the lines below index the array. Index 2 is Photo
  // Editor because the list is sorted by name, after Inbox and Mail Helper.
  ASSERT_EQ(j["apps"].size(), 4u);
  EXPECT_EQ(j["apps"][2]["name"], "Photo Editor");
  EXPECT_EQ(j["apps"][2]["path"], editor_);
  EXPECT_EQ(j["apps"][2]["bundle_id"], "com.acme.PhotoEditor");
  EXPECT_EQ(j["apps"][2]["version"], "1.4");
  EXPECT_EQ(j["apps"][2]["last_used"], "2024-05-06");
  EXPECT_EQ(j["apps"][2]["source"], "~/Applications");
}

// Separates two kinds of failure: a command line that cannot be understood ends with status 2,
// while a well-formed request for an app that does not exist ends with status 1.
TEST_F(AppsCli, UninstallUsageAndLookupFailures) {
  const std::string usage = "usage: tarvolk uninstall [--apply] [--force] <app name|path>\n";
  // No name, an empty name and a flag without a name all count as a missing argument. The usage
  // goes to standard error and standard output stays empty.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"uninstall"}, {"uninstall", ""}, {"uninstall", "--apply"}}) {
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
  }
  auto bad_flag = RunTarvolk({"uninstall", "--bogus", "x"});
  EXPECT_EQ(bad_flag.status, 2);
  // Only the start is compared, so text after this line is free to change. The flag is reported
  // with one dash although it was given with two.
  EXPECT_TRUE(util::StartsWith(bad_flag.err, "flag provided but not defined: -bogus\n"));

  auto missing = RunTarvolk({"uninstall", "Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "app not found: Nope\n");
  EXPECT_EQ(missing.out, "");
}

// Both runs must print the same report: the app is found by its full name in another case and by
// the fragment "edit", and --shred has no effect without --apply.
TEST_F(AppsCli, DryRunPrintsThePlanAndChangesNothing) {
  const std::string dry =
      Report() + "\nDRY RUN — add --apply to remove the app and all listed leftovers.\n";
  // --apply after the name is one more positional argument: still a dry run,
  // with a notice that it was not read.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"uninstall", "photo editor"}, ""},
      {{"uninstall", "--shred", "edit", "--apply"},
       "notice: ignored \"--apply\" after the application \"edit\": flags go before the "
       "application\n"}};
  for (const auto& [args, err] : cases) {
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dry);
    EXPECT_EQ(r.err, err);
  }
  // The plan names real paths, so check that each one survived and that no quarantine folder was
  // made.
  for (const auto& p : Planned()) EXPECT_TRUE(PathExists(p)) << p;
  EXPECT_EQ(QuarantineFolder(home_.path()), "");
}

// JSON mode reports a running app as data instead of refusing: the status stays 0 where the text
// command ends with 3.
TEST_F(AppsCli, JsonPlanIsWrittenEvenWhileTheAppRuns) {
  auto r = RunTarvolk({"uninstall", "--json", "Photo Editor"});
  EXPECT_EQ(r.status, 0);
  auto j = nlohmann::ordered_json::parse(r.out);
  // With no matching process the key is left out altogether, not written as an empty list.
  EXPECT_FALSE(j.contains("running"));
  EXPECT_EQ(j["app"]["path"], editor_);
  ASSERT_EQ(j["items"].size(), 4u);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(j["items"][i]["path"], Planned()[i]);

  // From here on the app counts as running. The one line of pgrep output becomes one element of
  // `running`, without its newline.
  fake_.Add("pgrep", "4242 /x/Photo Editor.app/Contents/MacOS/Photo Editor\n");
  r = RunTarvolk({"uninstall", "--json", "Photo Editor"});
  EXPECT_EQ(r.status, 0);
  j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["running"], nlohmann::ordered_json::array(
                              {"4242 /x/Photo Editor.app/Contents/MacOS/Photo Editor"}));
  // ordered_json keeps the keys in the order they were read, so this checks the order in the
  // written text; plain nlohmann::json would sort them.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "running", "items"}));
}

// Status 3 is the answer for a running app, with or without --apply. Only the heading of the plan
// is printed, and the two lines from pgrep appear in the warning joined by a space.
TEST_F(AppsCli, ARunningAppStopsTheCommandWithoutForce) {
  fake_.Add("pgrep", "4242 /x/Photo Editor\n77 /y/Photo Editor -psn\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"uninstall", "photo editor"}, {"uninstall", "--apply", "photo editor"}}) {
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Uninstall plan for Photo Editor (com.acme.PhotoEditor) 1.4\n");
    EXPECT_EQ(r.err,
              "WARNING: app is running: [4242 /x/Photo Editor 77 /y/Photo Editor -psn] — quit it "
              "or pass --force\n");
  }
  for (const auto& p : Planned()) EXPECT_TRUE(PathExists(p)) << p;
  // Without --force the app is not even asked to quit.
  EXPECT_TRUE(fake_.Calls("osascript").empty());
  // Running means running the program inside this bundle.
  std::string program;
  // Rebuilds the expected pattern by escaping the regular expression characters of the path, so
  // the dot of "Photo Editor.app" becomes "\." and matches only a dot. The program name comes from
  // CFBundleExecutable, not from the "bin" file in the bundle.
  for (char c : editor_ + "/Contents/MacOS/Photo Editor") {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) program += '\\';
    program += c;
  }
  // -f matches the whole command line, -l lists it, and "--" ends the options. The anchors require
  // the path at the start, followed by a space or the end: ".../Photo Editor -psn" matches,
  // ".../Photo Editors" does not.
  EXPECT_EQ(fake_.Calls("pgrep")[0],
            (std::vector<std::string>{"-fl", "--", "^(" + program + ")( |$)"}));
}

// Covers the whole path of a forced removal: the warning is still printed, the app is asked to
// quit once, by its identifier, and the plan goes to the quarantine with a line that tells how to
// undo it.
TEST_F(AppsCli, ForceQuitsTheAppAndQuarantinesEverythingPlanned) {
  fake_.Add("pgrep", "4242 /x/Photo Editor\n");
  // A leftover that is a link: the link goes, what it points to stays.
  TempDir outside;
  WriteFile(outside / "keep/me", 5);
  Symlink(outside / "keep", home_ / "Library/Caches/PhotoEditor-link");

  auto r = RunTarvolk({"uninstall", "--apply", "--force", "photo editor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "WARNING: app is running: [4242 /x/Photo Editor] — quit it or pass --force\n");
  ASSERT_EQ(fake_.Calls("osascript").size(), 1u);
  EXPECT_EQ(fake_.Calls("osascript")[0],
            (std::vector<std::string>{"-e", "quit app id \"com.acme.PhotoEditor\""}));

  // The folder's name is chosen by the run, so it is looked up and then used to build the expected
  // output.
  std::string q = QuarantineFolder(home_.path());
  ASSERT_NE(q, "");
  // Everything removed was moved here, so the size of the folder must equal the amount reported as
  // freed. The five items are the four planned ones and the link.
  std::string freed = util::HumanSize(util::DirSize(q).bytes);
  EXPECT_TRUE(util::EndsWith(r.out, "removed 5 items, " + freed +
                                        " freed (0 failed)\n"
                                        "quarantine: " +
                                        q + "\nundo: tarvolk restore " + util::BaseName(q) +
                                        " --apply\n"))
      << r.out;
  EXPECT_NE(r.out.find("~/Library/Caches/PhotoEditor-link  — Caches/PhotoEditor-link\n"),
            std::string::npos);
  for (const auto& p : Planned()) EXPECT_FALSE(PathExists(p)) << p;
  // Items lie side by side under their base names, without their old folders. In this byte order a
  // space sorts before 'E', and capitals before lowercase, which puts "PhotoEditor-link" third.
  EXPECT_EQ(*util::ListDir(q),
            (std::vector<std::string>{"Photo Editor", "Photo Editor.app", "PhotoEditor-link",
                                      "com.acme.PhotoEditor", "com.acme.PhotoEditor.plist"}));
  // The link itself was moved; its target and the two near misses from SetUp must be untouched.
  EXPECT_TRUE(PathExists(outside / "keep/me"));
  EXPECT_TRUE(PathExists(home_ / "Library/Caches/com.apple.PhotoEditorAgent/x"));
  EXPECT_TRUE(PathExists(home_ / "Library/Caches/net.quiet.Quiet/x"));
}

// Shredding leaves nothing to restore, so the output must end with the failure count, with no
// quarantine or undo line after it, and no folder may appear in the Trash.
TEST_F(AppsCli, ShredDeletesForGoodWithoutAQuarantineLine) {
  auto r = RunTarvolk({"uninstall", "--apply", "--shred", "Photo Editor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nremoved 4 items, "), std::string::npos) << r.out;
  EXPECT_TRUE(util::EndsWith(r.out, " freed (0 failed)\n")) << r.out;
  EXPECT_EQ(r.out.find("quarantine:"), std::string::npos);
  EXPECT_EQ(r.out.find("DRY RUN"), std::string::npos);
  for (const auto& p : Planned()) EXPECT_FALSE(PathExists(p)) << p;
  EXPECT_EQ(QuarantineFolder(home_.path()), "");
  // No process was found, so there was nothing to quit.
  EXPECT_TRUE(fake_.Calls("osascript").empty());
}

// A path reaches a bundle that lies in no application folder. Its leftovers in the home are still
// searched for and removed along with it.
TEST_F(AppsCli, ABundleOutsideTheApplicationFoldersIsRemovedByPath) {
  TempDir elsewhere;
  // An empty key list gives a bundle without identifier or version, which is why the heading below
  // reads "Odd Tool () " with nothing in the brackets and a space at the end.
  std::string tool = MakeBundle(elsewhere / "Odd Tool.app", {}, 300);
  WriteFile(elsewhere / "sibling.txt", 3);
  // Found through the app's name with the space taken out, as there is no identifier to search by.
  WriteFile(home_ / "Library/Logs/OddTool/log.txt", 40);

  auto r = RunTarvolk({"uninstall", "--apply", tool});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(util::StartsWith(r.out, "Uninstall plan for Odd Tool () \n")) << r.out;
  EXPECT_NE(r.out.find("removed 2 items, "), std::string::npos) << r.out;
  EXPECT_FALSE(PathExists(tool));
  EXPECT_FALSE(PathExists(home_ / "Library/Logs/OddTool"));
  // Only the bundle goes, not what lies next to it in the same folder.
  EXPECT_TRUE(PathExists(elsewhere / "sibling.txt"));
  std::string q = QuarantineFolder(home_.path());
  EXPECT_EQ(*util::ListDir(q), (std::vector<std::string>{"Odd Tool.app", "OddTool"}));
}

}  // namespace
}  // namespace tarvolk
