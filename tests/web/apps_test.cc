// The application and uninstall endpoints over real HTTP, with a temporary
// home, temporary application folders and fake macOS tools.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/web.h"
#include "uninstall/apply.h"
#include "uninstall/plan.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/strings.h"
#include "web/locations.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::PathExists;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;
using testing::WritePlist;

// The osascript arguments that ask the process `pid` to quit: one "-e" per
// line of uninstall::QuitScript for the bundle at its place.
std::vector<std::string> QuitArgs(long pid, const std::string& bundle) {
  std::vector<std::string> args;
  for (auto& line : uninstall::QuitScript(pid, uninstall::BundlePlaces(bundle))) {
    args.push_back("-e");
    args.push_back(std::move(line));
  }
  return args;
}

const std::string kPNG = "\x89PNG\r\n\x1a\nfake image";

class AppsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.Add("pgrep", "", 1);
    tools_.Add("osascript");
    // sips writes the image to the path after --out, its last argument.
    tools_.AddScript(
        "sips", "for a; do out=$a; done\nprintf '\\211PNG\\r\\n\\032\\nfake image' > \"$out\"");
    editor_ = home_ / "Applications/Photo Editor.app";
    WritePlist(editor_ + "/Contents/Info.plist", {{"CFBundleIdentifier", "com.acme.PhotoEditor"},
                                                  {"CFBundleExecutable", "Photo Editor"}});
    WriteFile(editor_ + "/Contents/MacOS/Photo Editor", 100);
    WriteFile(editor_ + "/Contents/Resources/AppIcon.icns", 10);
    WriteFile(home_ / "Library/Caches/com.acme.PhotoEditor/c", 10);
    WriteFile(home_ / "Library/Preferences/com.acme.PhotoEditor.plist", 10);
    // Apple's Notes, where the system keeps its applications.
    notes_ = sys_ / "System/Applications/Notes.app";
    WritePlist(notes_ + "/Contents/Info.plist",
               {{"CFBundleIdentifier", "com.apple.Notes"}, {"CFBundleExecutable", "Notes"}});
    WriteFile(home_ / "Library/Caches/notes-helper/x", 10);

    web::Locations l;
    l.system = sys_ / "System";
    l.places.app_roots = {sys_ / "System/Applications", home_ / "Applications"};
    l.places.system_dirs = {};
    web::SetLocations(l);
    server_ = std::make_unique<testing::WebServer>();
    client_ = std::make_unique<testing::WebClient>(*server_);
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    web::SetLocations({});
  }

  std::vector<std::string> Planned() const {
    return {editor_, home_ / "Library/Caches/com.acme.PhotoEditor",
            home_ / "Library/Preferences/com.acme.PhotoEditor.plist"};
  }

  TempHome home_;
  testing::FakeTools tools_;
  TempDir sys_;
  std::string editor_, notes_;
  std::unique_ptr<testing::WebServer> server_;
  std::unique_ptr<testing::WebClient> client_;
};

TEST_F(AppsApi, ListsAppsAndServesIcons) {
  auto apps = client_->Get("/api/apps");
  ASSERT_EQ(apps.status, 200);
  json j = json::parse(apps.body);
  ASSERT_TRUE(j.contains("apps"));
  std::vector<std::string> paths;
  for (const auto& a : j["apps"]) paths.push_back(a["path"]);
  EXPECT_NE(std::ranges::find(paths, editor_), paths.end()) << apps.body;

  struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"", 404, "not an .app path: \n"},
      {"/tmp/x.txt", 404, "not an .app path: /tmp/x.txt\n"},
      {home_ / "Applications/None.app", 404,
       "app bundle not found: " + (home_ / "Applications/None.app") + "\n"},
      {editor_, 200, kPNG},
  };
  for (const auto& c : cases) {
    auto r = client_->Get("/api/app-icon?icon_v=7&path=" + util::PercentEncodePath(c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.header("Content-Type"), "image/png");
      EXPECT_EQ(r.header("Cache-Control"), "private, max-age=604800");
    }
  }
}

TEST_F(AppsApi, PlanAnswersAndErrors) {
  auto none = client_->Get("/api/uninstall/plan");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "missing app parameter\n");
  auto missing = client_->Get("/api/uninstall/plan?app=Nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "app not found: Nothing\n");
  auto plan = client_->Get("/api/uninstall/plan?app=photo%20editor");
  ASSERT_EQ(plan.status, 200);
  json j = json::parse(plan.body);
  EXPECT_EQ(j["app"]["bundle_id"], "com.acme.PhotoEditor");
  std::vector<std::string> items;
  for (const auto& it : j["items"]) items.push_back(it["path"]);
  EXPECT_EQ(items, Planned());
}

TEST_F(AppsApi, UninstallRefusesBadBodiesUnknownAndSystemApps) {
  const std::string shape = "body must be {\"app\":..., \"mode\":..., \"force\":...}\n";
  struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"{", 400, shape},
      {"{}", 400, shape},
      {R"({"app": ""})", 400, shape},
      {R"({"app": 5})", 400, shape},
      {R"({"app": "Photo Editor", "force": "yes"})", 400, shape},
      {R"({"app": "Photo Editor", "mode": ["shred"]})", 400, shape},
      {R"({"app": "Nothing"})", 404, "app not found: Nothing\n"},
      {R"({"app": "Notes", "force": true})", 409, "system app — cannot uninstall\n"},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/uninstall", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  for (const auto& p : Planned()) EXPECT_TRUE(PathExists(p)) << p;
  EXPECT_TRUE(PathExists(notes_));
  EXPECT_TRUE(PathExists(home_ / "Library/Caches/notes-helper/x"));
  EXPECT_TRUE(tools_.Calls("osascript").empty());
}

TEST_F(AppsApi, RunningAppNeedsForceWhichAsksItToQuit) {
  tools_.Add("pgrep", "4242 /x/Photo Editor\n");
  auto refused = client_->Post("/api/uninstall", R"({"app": "Photo Editor", "mode": "trash"})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "app is running; retry with force\n");
  for (const auto& p : Planned()) EXPECT_TRUE(PathExists(p)) << p;
  EXPECT_TRUE(tools_.Calls("osascript").empty());

  auto r =
      client_->Post("/api/uninstall", R"({"app": "Photo Editor", "mode": "trash", "force": true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(tools_.Calls("osascript"),
            std::vector<std::vector<std::string>>{QuitArgs(4242, editor_)});
  json s = json::parse(r.body);
  EXPECT_EQ(s["mode"], "quarantine");
  EXPECT_EQ(s["removed"], 3);
  for (const auto& p : Planned()) EXPECT_FALSE(PathExists(p)) << p;
  ASSERT_TRUE(s.contains("quarantine_dir"));
  EXPECT_TRUE(
      PathExists(util::JoinPath(s["quarantine_dir"].get<std::string>(), "Photo Editor.app")));
}

// The quit request names the process, so an application without a bundle
// identifier is asked too. The bundle's own path is a root, not the folder
// beside it.
TEST_F(AppsApi, ForceWithoutBundleIdStillAsksItsProcessToQuit) {
  tools_.Add("pgrep", "77 /y/Tool\n");
  TempDir elsewhere;
  const std::string tool = elsewhere / "Tool.app";
  WritePlist(tool + "/Contents/Info.plist", {{"CFBundleExecutable", "Tool"}});
  WriteFile(tool + "/Contents/MacOS/Tool", 10);
  WriteFile(elsewhere / "Neighbour.app/Contents/MacOS/n", 10);
  auto r = client_->Post("/api/uninstall",
                         json{{"app", tool}, {"mode", "shred"}, {"force", true}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  json s = json::parse(r.body);
  EXPECT_EQ(s["mode"], "shred");
  EXPECT_EQ(s["removed"], 1);
  EXPECT_FALSE(s.contains("quarantine_dir"));
  EXPECT_FALSE(PathExists(tool));
  EXPECT_TRUE(PathExists(elsewhere / "Neighbour.app/Contents/MacOS/n"));
  EXPECT_EQ(tools_.Calls("osascript"), std::vector<std::vector<std::string>>{QuitArgs(77, tool)});
}

// Two applications with one bundle identifier (unbranded Electron apps):
// the plan keeps what the other one uses, with the reason, and the forced
// removal asks only this bundle's process to quit, in either mode.
TEST_F(AppsApi, AnotherAppWithTheSameIdentifierKeepsItsFilesAndRuns) {
  const std::vector<std::string> shared = {
      "Library/Application Support/Electron/x", "Library/Application Support/Notesy/x",
      "Library/Caches/com.github.electron/x", "Library/Preferences/com.github.electron.plist"};
  for (const char* mode : {"quarantine", "shred"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> bundles;
    for (const char* name : {"Chatter", "Notesy"}) {
      const std::string b = home_ / (std::string("Applications/") + name + ".app");
      WritePlist(b + "/Contents/Info.plist", {{"CFBundleIdentifier", "com.github.electron"},
                                              {"CFBundleExecutable", "Electron"}});
      WriteFile(b + "/Contents/MacOS/Electron", 10);
      bundles.push_back(b);
    }
    const std::string& chatter = bundles[0];
    for (const auto& f : shared) testing::WriteText(home_ / f, "canary " + f);
    WriteFile(home_ / "Library/Application Support/Chatter/x", 10);
    tools_.Add("pgrep", "31 " + chatter + "/Contents/MacOS/Electron\n");

    auto plan = client_->Get("/api/uninstall/plan?app=" + util::PercentEncodePath(chatter));
    ASSERT_EQ(plan.status, 200) << plan.body;
    json p = json::parse(plan.body);
    ASSERT_EQ(p["items"].size(), 2u);
    EXPECT_EQ(p["items"][1]["path"], home_ / "Library/Application Support/Chatter");
    ASSERT_EQ(p["kept"].size(), 3u);
    EXPECT_EQ(p["kept"][1]["path"], home_ / "Library/Caches/com.github.electron");
    EXPECT_EQ(p["kept"][1]["why"], "also belongs to Notesy (com.github.electron)");

    const size_t asked = tools_.Calls("osascript").size();
    auto r = client_->Post("/api/uninstall",
                           json{{"app", chatter}, {"mode", mode}, {"force", true}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["removed"], 2);
    auto calls = tools_.Calls("osascript");
    ASSERT_EQ(calls.size(), asked + 1);
    EXPECT_EQ(calls.back(), QuitArgs(31, chatter));
    EXPECT_FALSE(PathExists(chatter));
    EXPECT_TRUE(PathExists(bundles[1] + "/Contents/MacOS/Electron"));
    for (const auto& f : shared) EXPECT_EQ(testing::ReadText(home_ / f), "canary " + f) << f;
  }
}

}  // namespace
}  // namespace tarvolk
