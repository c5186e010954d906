// The application and uninstall endpoints on a Linux desktop, over real
// HTTP: localised names, theme icons served as they are (SVG only as an
// image), plans with the package tool's command, and its run.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "support/desktop_apps.h"
#include "support/support.h"
#include "support/web.h"
#include "util/quote.h"
#include "util/strings.h"
#include "web/locations.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::PathExists;
using testing::WriteFile;
using testing::WriteText;

// The LinuxDesktop base is built before any member, so apps_ can lay out its entries in it. Server
// and client are pointers because they may only start once SetUp has put the tools and locations
// in place.
class LinuxAppsApi : public ::testing::Test, public testing::LinuxDesktop {
 protected:
  void SetUp() override {
    // pgrep exits with 1 when no process matches, so no application counts as running.
    tools_.Add("pgrep", "", 1);
    tools_.Add("apt");
    // The uninstall answer has to repeat this text as its command_output.
    tools_.Add("flatpak", "Uninstalling org.gimp.GIMP\nUninstalled.");
    web::Locations l;
    l.places.linux = apps_.roots();
    // The locations are shared by the whole process, so they are set before the server that uses
    // them exists.
    web::SetLocations(l);
    server_ = std::make_unique<testing::WebServer>();
    client_ = std::make_unique<testing::WebClient>(*server_);
  }
  void TearDown() override {
    // The client was made from the server and goes first. The locations are put back last, when no
    // server is left to read them.
    client_.reset();
    server_.reset();
    web::SetLocations({});
  }

  testing::FakeTools tools_;
  testing::DesktopApps apps_{*this};
  std::unique_ptr<testing::WebServer> server_;
  std::unique_ptr<testing::WebClient> client_;
};

TEST_F(LinuxAppsApi, ListsApplicationsInThePagesLanguage) {
  for (const auto& [lang, name] : {std::pair<std::string, std::string>{"", "Text Pad"},
                                   {"zh_CN", "文本板"},
                                   {"en", "Text Pad"}}) {
    auto r = client_->Get("/api/apps?lang=" + lang);
    ASSERT_EQ(r.status, 200);
    const json j = json::parse(r.body);
    std::map<std::string, json> by_path;
    // Keyed by path, so the order of the list does not matter. Two entries with one path would
    // fall together and miss the count of six.
    for (const auto& a : j["apps"]) by_path[a["path"].get<std::string>()] = a;
    ASSERT_EQ(by_path.size(), 6u) << r.body;
    EXPECT_EQ(by_path[apps_.textpad]["name"], name) << lang;
    EXPECT_EQ(by_path[apps_.textpad]["source"], "package");
    EXPECT_EQ(by_path[apps_.gimp]["source"], "flatpak");
    EXPECT_EQ(by_path[apps_.hello]["source"], "snap");
  }
}

TEST_F(LinuxAppsApi, ServesThemeIconsAsImagesOnly) {
  // An entry whose Icon names a file that is no image of its kind.
  const std::string fake = h(".local/share/applications/fake.desktop");
  WriteText(h("page.svg"), "<html><script>alert(1)</script></html>");
  // Icon is an absolute path here, so the file is named outright instead of being looked up in a
  // theme.
  WriteText(fake, "[Desktop Entry]\nType=Application\nName=Fake\nExec=fake\nIcon=" + h("page.svg") +
                      "\n");
  struct {
    std::string desktop;
    int status;
    std::string type;
  } cases[] = {
      {apps_.gimp, 200, "image/svg+xml"},
      {apps_.textpad, 200, "image/png"},
      {apps_.mytool, 404, ""},
      {fake, 404, ""},
      {h("elsewhere.desktop"), 404, ""},
  };
  for (const auto& c : cases) {
    auto r = client_->Get("/api/app-icon?v=3&path=" + util::PercentEncodePath(c.desktop));
    EXPECT_EQ(r.status, c.status) << c.desktop;
    // The refusal repeats the path in plain form, which also shows that the percent-encoded query
    // was decoded.
    if (c.status != 200) {
      EXPECT_EQ(r.body, "no icon for " + c.desktop + "\n");
      continue;
    }
    EXPECT_EQ(r.header("Content-Type"), c.type);
    // Keeps a browser from guessing another type than the declared one.
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    // 604800 seconds are seven days; "private" keeps the icon out of shared caches.
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=604800");
    if (c.type == "image/svg+xml") {
      // An SVG can carry script. Opened as a page of its own, it is held in the sandbox by this
      // policy.
      EXPECT_NE(r.header("Content-Security-Policy").find("sandbox"), std::string::npos);
      EXPECT_TRUE(r.body.starts_with("<?xml")) << r.body;
    } else {
      // Skips eight bytes, the length of a PNG signature; the text after it tells which size was
      // served.
      EXPECT_EQ(r.body.substr(8), "48x48");
    }
  }
}

TEST_F(LinuxAppsApi, PlansCarryTheCommandAndTheRemovalReportsItsOutput) {
  auto pkg = client_->Get("/api/uninstall/plan?app=" + util::PercentEncodePath("Text Pad"));
  ASSERT_EQ(pkg.status, 200) << pkg.body;
  json p = json::parse(pkg.body);
  EXPECT_EQ(p["command"], "sudo apt remove textpad");
  // A command that needs sudo is only shown for the user to run.
  EXPECT_EQ(p["runs_command"], false);

  WriteFile(h(".var/app/org.gimp.GIMP/cache/x"), 10);
  auto plan = client_->Get("/api/uninstall/plan?app=gimp");
  ASSERT_EQ(plan.status, 200) << plan.body;
  p = json::parse(plan.body);
  EXPECT_EQ(p["command"], "flatpak uninstall --user -y org.gimp.GIMP");
  EXPECT_EQ(p["runs_command"], true);
  // Asking for the plan must not start the removal it describes.
  EXPECT_TRUE(tools_.Calls("flatpak").empty());

  auto r = client_->Post(
      "/api/uninstall", json{{"app", apps_.gimp}, {"mode", "quarantine"}, {"force", false}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const json s = json::parse(r.body);
  EXPECT_EQ(s["command"], "flatpak uninstall --user -y org.gimp.GIMP");
  EXPECT_EQ(s["command_output"], "Uninstalling org.gimp.GIMP\nUninstalled.");
  EXPECT_EQ(s["removed"], 1);
  // Compares the whole call log: one run, with each argument passed separately.
  EXPECT_EQ(
      tools_.Calls("flatpak"),
      (std::vector<std::vector<std::string>>{{"uninstall", "--user", "-y", "org.gimp.GIMP"}}));
  EXPECT_FALSE(PathExists(h(".var/app/org.gimp.GIMP")));
  EXPECT_TRUE(tools_.Calls("apt").empty());
}

}  // namespace
}  // namespace tarvolk
