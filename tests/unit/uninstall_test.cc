#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "uninstall/apply.h"
#include "uninstall/plan.h"
#include "util/path.h"
#include "util/walk.h"

namespace tarvolk::uninstall {
namespace {

using model::Item;
using testing::FakeTools;
using testing::MakeDir;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;
using testing::WritePlist;

std::string MakeBundle(const std::string& root, const std::string& name,
                       const std::map<std::string, std::string>& keys, bool binary = false) {
  std::string b = util::JoinPath(root, name);
  if (keys.empty()) {
    WriteFile(b + "/Contents/MacOS/tool", 64);
  } else {
    WritePlist(b + "/Contents/Info.plist", keys, binary);
  }
  return b;
}

Item Leftover(const std::string& path, int64_t size, int64_t files, const std::string& detail) {
  return Item{path, size, files, "uninstall-leftover", detail, "high"};
}

class Planner : public ::testing::Test {
 protected:
  void SetUp() override {
    no_processes_.Add("pgrep", "", 1);
    pro_ = MakeBundle(
        r1_.path(), "Photo Editor Pro.app",
        {{"CFBundleIdentifier", "com.acme.PhotoEditorPro"}, {"CFBundleExecutable", "PhotoEditor+"}},
        true);
    zed_ = MakeBundle(r1_.path(), "Zed Editor.app", {{"CFBundleIdentifier", "dev.zed.Zed"}});
    photo_ = MakeBundle(r2_.path(), "Photo Editor.app",
                        {{"CFBundleIdentifier", "com.acme.PhotoEditor"},
                         {"CFBundleShortVersionString", "1.4"},
                         {"CFBundleExecutable", "Photo Editor"}});
    MakeBundle(r2_.path(), "Abc Editor.app", {{"CFBundleIdentifier", "com.abc.Editor"}});
    places_.app_roots = {r1_.path(), r2_.path()};
    for (auto d : systemSearchDirs) places_.system_dirs.push_back(sys_.path() + std::string(d));
  }

  std::string Sys(const std::string& rel) const { return sys_ / rel; }

  TempHome home_;
  FakeTools no_processes_;
  TempDir r1_, r2_, sys_;
  Places places_;
  std::string pro_, zed_, photo_;
};

TEST_F(Planner, FindsByExactNameBeforePartialName) {
  struct {
    std::string name, want;
  } cases[] = {
      {"photo editor", photo_},  // exact in the second root beats a partial in the first
      {"PHOTO EDITOR", photo_},
      {"editor", pro_},  // partial: first in root order, then name order
      {"zed", zed_},
      {"Photo Editor.app", ""},  // no such path: a name that no bundle contains
      {"nothing", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = findApp(c.name, places_.app_roots);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, "app not found: " + c.name);
      auto plan = Find(c.name, places_);
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message, "app not found: " + c.name);
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  EXPECT_EQ(listApps(r2_.path()),
            (std::vector<std::string>{r2_ / "Abc Editor.app", r2_ / "Photo Editor.app"}));
  EXPECT_TRUE(listApps(r2_ / "missing").empty());
}

TEST_F(Planner, PlansTheBundleThenItsLeftoversInSearchOrder) {
  WriteFile(home_ / "Library/Application Support/Photo Editor/a", 100);
  WriteFile(home_ / "Library/Application Support/Photo Editor/sub/b", 50);
  WriteFile(home_ / "Library/Application Support/Other/x", 5);
  WriteFile(home_ / "Library/Caches/com.acme.PhotoEditor/c", 1000);
  WriteFile(home_ / "Library/Caches/com.apple.PhotoEditorHelper/c", 7);  // never planned
  WriteFile(home_ / "Library/Caches/acme.plist", 10);                    // compared whole: no match
  WriteFile(home_ / "Library/Preferences/acme.plist", 11);  // compared as "acme": a match
  WriteFile(home_ / "Library/Preferences/com.acme.PhotoEditor.plist", 20);
  WriteFile(Sys("Library/Preferences/com.acme.PhotoEditor.plist"), 30);
  WriteFile(Sys("Library/Preferences/com.apple.photoeditor.plist"), 30);
  WriteFile(Sys("Library/LaunchDaemons/com.acme.PhotoEditor.helper.plist"), 40);
  WriteFile(Sys("Library/Safari/Extensions/PhotoEditor Clipper.safariextz"), 50);
  WriteFile(Sys("Library/Caches/unrelated"), 60);

  auto plan = Find("photo editor", places_);
  ASSERT_TRUE(plan) << plan.error().message;
  inventory::App app;
  app.Name = "Photo Editor";
  app.Path = photo_;
  app.BundleID = "com.acme.PhotoEditor";
  app.Version = "1.4";
  app.Size = util::DirSize(photo_).bytes;
  app.Source = "~/Applications";
  EXPECT_EQ(plan->App, app);
  std::vector<Item> want = {
      {photo_, util::DirSize(photo_).bytes, 0, "uninstall-app", "application bundle", "high"},
      Leftover(home_ / "Library/Caches/com.acme.PhotoEditor", 1000, 1,
               "Caches/com.acme.PhotoEditor"),
      Leftover(home_ / "Library/Preferences/com.acme.PhotoEditor.plist", 20, 1,
               "Preferences/com.acme.PhotoEditor.plist"),
      Leftover(Sys("Library/Preferences/com.acme.PhotoEditor.plist"), 30, 1,
               "Preferences/com.acme.PhotoEditor.plist"),
      Leftover(Sys("Library/LaunchDaemons/com.acme.PhotoEditor.helper.plist"), 40, 1,
               "LaunchDaemons/com.acme.PhotoEditor.helper.plist"),
  };
  EXPECT_EQ(plan->Items, want);
  // What the other installed applications' keys match too is kept: the
  // name "Photo Editor" is within "Photo Editor Pro", "acme" within its
  // identifier, and "editor" is Abc Editor's key. Entries named by this
  // application's identifier stay its own.
  const std::string pro = "also belongs to Photo Editor Pro (com.acme.photoeditorpro)";
  std::vector<KeptItem> kept = {
      {home_ / "Library/Application Support/Photo Editor", "Application Support/Photo Editor", pro},
      {home_ / "Library/Preferences/acme.plist", "Preferences/acme.plist", pro},
      {Sys("Library/Safari/Extensions/PhotoEditor Clipper.safariextz"),
       "Extensions/PhotoEditor Clipper.safariextz", "also belongs to Abc Editor (com.abc.editor)"},
  };
  EXPECT_EQ(plan->Kept, kept);
  EXPECT_TRUE(plan->Running.empty());
}

// "^(" + the program path with the pattern characters escaped + ")( |$)".
std::string ProgramPattern(const std::string& bundle, const std::string& exe) {
  std::string out;
  for (char c : bundle + "/Contents/MacOS/" + exe) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return "^(" + out + ")( |$)";
}

TEST_F(Planner, ListsRunningProcessesOfTheExecutableButNotItself) {
  struct {
    std::string app, pgrep_out;
    int status;
    std::vector<std::string> args, want;
  } cases[] = {
      {"photo editor",
       std::to_string(getpid()) +
           " tarvolk uninstall photo editor\n"
           "4242 /Applications/Photo Editor.app/Contents/MacOS/Photo Editor\n",
       0,
       {"-fl", "--", ProgramPattern(photo_, "Photo Editor")},
       {"4242 /Applications/Photo Editor.app/Contents/MacOS/Photo Editor"}},
      {"photo editor pro",
       "77 /x/PhotoEditor+ -psn\n",
       0,
       {"-fl", "--", ProgramPattern(pro_, "PhotoEditor+")},
       {"77 /x/PhotoEditor+ -psn"}},
      {"photo editor pro", "", 1, {"-fl", "--", ProgramPattern(pro_, "PhotoEditor+")}, {}},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    fake.Add("pgrep", c.pgrep_out, c.status);
    auto plan = Find(c.app, places_);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->Running, c.want) << c.app;
    ASSERT_EQ(fake.Calls("pgrep").size(), 1u);
    EXPECT_EQ(fake.Calls("pgrep")[0], c.args);
  }
  // Without an executable name nothing is asked.
  FakeTools fake;
  fake.Add("pgrep", "1 zed\n");
  auto plan = Find("zed", places_);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->Running.empty());
  EXPECT_TRUE(fake.Calls("pgrep").empty());
}

TEST_F(Planner, ABundlePathAnywhereIsPlannedAtThatPath) {
  TempDir elsewhere;
  std::string odd = MakeBundle(elsewhere.path(), "Odd Tool.app", {});
  WriteFile(home_ / "Library/Caches/OddTool/x", 3);
  WriteFile(home_ / "Library/Caches/com.acme.PhotoEditor/x", 3);

  auto plan = Find(odd, places_);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->App.Path, odd);
  EXPECT_EQ(plan->App.BundleID, "");
  EXPECT_EQ(plan->App.Source, "~/Applications");
  // Without an identifier the name's keys alone match.
  ASSERT_EQ(plan->Items.size(), 2u);
  EXPECT_EQ(plan->Items[1].Path, home_ / "Library/Caches/OddTool");

  // A relative path is planned as the absolute path of the same entry.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  auto rel = Find("./Odd Tool.app", places_);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->App.Path, odd);
  EXPECT_EQ(rel->Items[0].Path, odd);
}

TEST_F(Planner, APathWhoseCleanFormIsAnotherEntryIsRefused) {
  // link/.. leads to deep/ on disk but to the top folder when read as text,
  // where another bundle of the same name lies.
  TempDir t;
  MakeBundle(t / "deep", "Twin.app", {});
  MakeBundle(t.path(), "Twin.app", {});
  MakeDir(t / "deep/inner");
  Symlink(t / "deep/inner", t / "link");
  std::string arg = t / "link" + "/../Twin.app";
  auto plan = Find(arg, places_);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "app not found: " + arg);
}

TEST_F(Planner, JsonFormLeavesOutAnEmptyProcessList) {
  TempDir t;
  std::string b = MakeBundle(t.path(), "Tiny.app", {{"CFBundleIdentifier", "org.tiny.Tiny"}});
  auto plan = Find(b, places_);
  ASSERT_TRUE(plan);
  nlohmann::ordered_json j = *plan;
  int64_t size = util::DirSize(b).bytes;
  nlohmann::ordered_json want = {{"app",
                                  {{"name", "Tiny"},
                                   {"path", b},
                                   {"bundle_id", "org.tiny.Tiny"},
                                   {"size", size},
                                   {"source", "~/Applications"}}},
                                 {"items",
                                  {{{"path", b},
                                    {"size", size},
                                    {"category", "uninstall-app"},
                                    {"detail", "application bundle"},
                                    {"confidence", "high"}}}}};
  EXPECT_EQ(j.dump(), want.dump());
  plan->Running = {"1 tiny"};
  j = *plan;
  EXPECT_EQ(j.dump().find(R"("running":["1 tiny"],"items")") != std::string::npos, true)
      << j.dump();
}

// The system's own entries are never planned, and entries that another
// installed application's keys match are kept, with the reason, in the
// plan and its JSON form; canaries in the home stay byte for byte.
TEST(PlannerSharing, SystemAndSharedEntriesAreNotPlanned) {
  struct Row {
    const char* what;
    std::string app;                                          // bundle name
    std::map<std::string, std::string> id;                    // its property list
    std::vector<std::pair<std::string, std::string>> others;  // name, identifier
    std::vector<std::string> entries;                         // below the home's Library
    std::vector<std::string> planned;                         // leftovers planned
    std::vector<std::pair<std::string, std::string>> kept;    // path, why
  } rows[] = {
      {"Sync and the device backups",
       "Sync.app",
       {{"CFBundleIdentifier", "com.example.Sync"}},
       {},
       {"Application Support/MobileSync/Backup/x", "Application Support/SyncServices/x",
        "Caches/com.example.Sync/x"},
       {"Caches/com.example.Sync"},
       {}},
      {"Google Drive beside Google Chrome",
       "Google Drive.app",
       {{"CFBundleIdentifier", "com.google.drivefs"}},
       {{"Google Chrome.app", "com.google.Chrome"}},
       {"Application Support/Google/Chrome/Default/Login Data", "Caches/com.google.drivefs/x",
        "Caches/Google/x", "Group Containers/EQHXZ8M8AV.group.com.google.drivefs/x"},
       {"Caches/com.google.drivefs", "Group Containers/EQHXZ8M8AV.group.com.google.drivefs"},
       {{"Application Support/Google", "also belongs to Google Chrome (com.google.chrome)"},
        {"Caches/Google", "also belongs to Google Chrome (com.google.chrome)"}}},
      // A folder that bears only the vendor's name holds its other
      // products: never planned whole, even with none of them installed;
      // inside it only what bears Drive's own name or identifier goes.
      {"Google Drive alone",
       "Google Drive.app",
       {{"CFBundleIdentifier", "com.google.drivefs"}},
       {},
       {"Application Support/Google/Chrome/Default/Login Data",
        "Application Support/Google/DriveFS/y", "Application Support/Google/Google Drive/z",
        "Caches/com.google.drivefs/x", "Caches/Google/x", "Preferences/com.google.plist",
        "Preferences/Google/com.google.drivefs.plist"},
       {"Application Support/Google/DriveFS", "Application Support/Google/Google Drive",
        "Caches/com.google.drivefs", "Preferences/Google/com.google.drivefs.plist"},
       {{"Application Support/Google/Chrome",
         "in Google, which matches only part of the name or identifier of Google Drive"},
        {"Caches/Google/x",
         "in Google, which matches only part of the name or identifier of Google Drive"},
        {"Preferences/com.google.plist",
         "matches only part of the name or identifier of Google Drive"}}},
      {"the leading word of the name, the vendor of the identifier",
       "Photo Tool.app",
       {{"CFBundleIdentifier", "com.acme.Photo-Tool"}},
       {},
       {"Application Support/Photo/library", "Application Support/Photo Tool/x",
        "Caches/acme/Photo Tool/y", "Logs/com.acme", "Logs/Tool/x"},
       {"Application Support/Photo Tool", "Caches/acme/Photo Tool", "Logs/Tool"},
       {{"Application Support/Photo/library",
         "in Photo, which matches only part of the name or identifier of Photo Tool"},
        {"Logs/com.acme", "matches only part of the name or identifier of Photo Tool"}}},
      // Another bundle is another application whatever its identifier:
      // every unbranded Electron application is com.github.electron, and a
      // second copy of an application uses its files too.
      {"two applications with one identifier",
       "Chatter.app",
       {{"CFBundleIdentifier", "com.github.electron"}},
       {{"Notesy.app", "com.github.electron"}},
       {"Application Support/Chatter/x", "Application Support/Electron/x",
        "Application Support/Notesy/x", "Caches/com.github.electron/x",
        "Preferences/com.github.electron.plist"},
       {"Application Support/Chatter"},
       {{"Application Support/Electron", "also belongs to Notesy (com.github.electron)"},
        {"Caches/com.github.electron", "also belongs to Notesy (com.github.electron)"},
        {"Preferences/com.github.electron.plist", "also belongs to Notesy (com.github.electron)"}}},
      {"a second copy",
       "Sync.app",
       {{"CFBundleIdentifier", "com.example.Sync"}},
       {{"Sync Copy.app", "COM.EXAMPLE.SYNC"}},
       {"Caches/com.example.Sync/x", "Logs/Sync/x"},
       {},
       {{"Caches/com.example.Sync", "also belongs to Sync Copy (com.example.sync)"},
        {"Logs/Sync", "also belongs to Sync Copy (com.example.sync)"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempHome home;
    FakeTools tools;
    tools.Add("pgrep", "", 1);
    TempDir apps;
    WritePlist(apps / r.app + "/Contents/Info.plist", r.id);
    for (const auto& [name, id] : r.others) {
      WritePlist(apps / name + "/Contents/Info.plist", {{"CFBundleIdentifier", id}});
    }
    for (const auto& e : r.entries) testing::WriteText(home / ("Library/" + e), "data " + e);
    testing::WriteText(home / "Documents/canary", "canary");
    Places places;
    places.app_roots = {apps.path()};
    auto plan = Find(apps / r.app, places);
    ASSERT_TRUE(plan) << plan.error().message;
    std::vector<std::string> planned;
    for (size_t i = 1; i < plan->Items.size(); i++) {
      planned.push_back(plan->Items[i].Path.substr(home.path().size() + 9));
    }
    EXPECT_EQ(planned, r.planned);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& k : plan->Kept) {
      kept.emplace_back(k.Path.substr(home.path().size() + 9), k.Why);
      EXPECT_EQ(k.Detail, k.Path.substr(k.Path.rfind('/', k.Path.rfind('/') - 1) + 1));
    }
    EXPECT_EQ(kept, r.kept);
    nlohmann::ordered_json j = *plan;
    if (r.kept.empty()) {
      EXPECT_FALSE(j.contains("kept"));
    } else {
      ASSERT_EQ(j["kept"].size(), r.kept.size());
      EXPECT_EQ(j["kept"][0]["path"], home / ("Library/" + r.kept[0].first));
      EXPECT_EQ(j["kept"][0]["why"], r.kept[0].second);
      std::vector<std::string> keys;
      for (auto& [k, v] : j["kept"][0].items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"path", "detail", "why"}));
    }
    EXPECT_EQ(testing::ReadText(home / "Documents/canary"), "canary");
    for (const auto& e : r.entries) {
      EXPECT_EQ(testing::ReadText(home / ("Library/" + e)), "data " + e);
    }
  }
}

// Running is decided by the program inside the bundle (real pgrep and real
// processes): another bundle's program of the same name, a command line
// that only mentions the path, and a name that looks like an option do
// not make the application running.
TEST(PlannerRunning, OnlyTheBundlesOwnProgramCounts) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep to run";
  TempHome home;
  TempDir apps, other;
  auto program = [](const std::string& bundle, const std::string& exe) {
    WritePlist(bundle + "/Contents/Info.plist",
               {{"CFBundleIdentifier", "org.example." + util::BaseName(bundle)},
                {"CFBundleExecutable", exe}});
    std::string p = bundle + "/Contents/MacOS/" + exe;
    testing::MakeDir(util::DirName(p));
    std::string cmd = "cp /bin/sleep '" + p + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return p;
  };
  std::string mine = program(apps / "Tool.app", "-u0");
  std::string theirs = program(other / "Tool.app", "-u0");
  std::vector<pid_t> pids;
  // Returns once the program runs: the pipe closes with the exec.
  auto spawn = [&](std::vector<std::string> argv) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETFD, FD_CLOEXEC);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // A group of its own, so that the end of the test also ends what
      // the shell started (else the sleep outlives it, holding the test's
      // output open for its 30 seconds).
      setpgid(0, 0);
      execv(args[0], args.data());
      _exit(127);
    }
    close(p[1]);
    char c;
    (void)!read(p[0], &c, 1);
    close(p[0]);
    pids.push_back(pid);
    return pid;
  };
  spawn({theirs, "30"});
  spawn({"/bin/sh", "-c", "sleep 30", mine});
  Places places;
  places.app_roots = {apps.path()};
  auto idle = Find("Tool", places);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->Running.empty()) << ::testing::PrintToString(idle->Running);
  pid_t running = spawn({mine, "30"});
  auto busy = Find("Tool", places);
  ASSERT_TRUE(busy);
  ASSERT_EQ(busy->Running.size(), 1u) << ::testing::PrintToString(busy->Running);
  EXPECT_TRUE(busy->Running[0].starts_with(std::to_string(running) + " ")) << busy->Running[0];
  for (pid_t p : pids) {
    kill(-p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

// The quit request names the process, never the bundle identifier another
// application may share, and acts only while that process is the
// application of this bundle; the bundle paths are AppleScript literals, so
// quotes and backslashes in them cannot end the string and run script of
// their own.
TEST(QuitScript, AsksTheProcessOfThisBundle) {
  const std::string use = "use framework \"AppKit\"";
  const std::string find =
      "set theApp to current application's NSRunningApplication's "
      "runningApplicationWithProcessIdentifier:";
  const std::string none = "if theApp is missing value then return";
  const std::string check = "if ((theApp's bundleURL()'s |path|()) as text) is in {";
  struct {
    long pid;
    std::vector<std::string> bundles;
    std::vector<std::string> want;
  } cases[] = {
      {4242,
       {"/Applications/Chatter.app"},
       {use, find + "4242", none,
        check + R"("/Applications/Chatter.app"} then theApp's terminate())"}},
      {7,
       {"/Users/a/Applications/X.app", "/Volumes/Apps/X.app"},
       {use, find + "7", none,
        check +
            R"("/Users/a/Applications/X.app", "/Volumes/Apps/X.app"} then theApp's terminate())"}},
      {9,
       {R"(/x/a" & (do shell script "rm -rf ~") & "\b.app)"},
       {use, find + "9", none,
        check +
            R"("/x/a\" & (do shell script \"rm -rf ~\") & \"\\b.app"} then theApp's terminate())"}},
  };
  for (const auto& c : cases) EXPECT_EQ(QuitScript(c.pid, c.bundles), c.want) << c.pid;
}

}  // namespace
}  // namespace tarvolk::uninstall
