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

std::string MakeBundle(const std::string& path, const std::map<std::string, std::string>& keys,
                       int64_t payload) {
  WritePlist(path + "/Contents/Info.plist", keys);
  WriteFile(path + "/Contents/MacOS/bin", payload);
  return path;
}

std::string Human(const std::string& path) { return util::HumanSize(util::DirSize(path).bytes); }

std::string Pad10(const std::string& s) { return std::string(10 - s.size(), ' ') + s; }

class AppsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Add("mdls", "2024-05-06 10:00:00 +0000");
    fake_.Add("pgrep", "", 1);
    fake_.Add("osascript");
    editor_ = MakeBundle(home_ / "Applications/Photo Editor.app",
                         {{"CFBundleIdentifier", "com.acme.PhotoEditor"},
                          {"CFBundleShortVersionString", "1.4"},
                          {"CFBundleExecutable", "Photo Editor"}},
                         4096);
    MakeBundle(home_ / "Applications/Mail Helper.app", {{"CFBundleIdentifier", "org.x.helper"}},
               10);
    MakeBundle(home_ / "Applications/Inbox.app", {{"CFBundleIdentifier", "com.acme.MAILBOX"}}, 20);
    MakeBundle(home_ / "Applications/Quiet.app", {{"CFBundleIdentifier", "net.quiet.Quiet"}}, 30);

    WriteFile(home_ / "Library/Application Support/Photo Editor/library.db", 1024);
    WriteFile(home_ / "Library/Caches/com.acme.PhotoEditor/blob", 512);
    WriteFile(home_ / "Library/Preferences/com.acme.PhotoEditor.plist", 100);
    WriteFile(home_ / "Library/Caches/com.apple.PhotoEditorAgent/x", 7);
    WriteFile(home_ / "Library/Caches/net.quiet.Quiet/x", 9);
  }

  TempHome home_;
  FakeTools fake_;
  std::string editor_;
};

TEST_F(AppsCli, AppsListsEveryBundleOrFiltersByNameOrIdentifier) {
  auto all = RunTarvolk({"apps"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
  auto row = [&](const std::string& name, const std::string& id) {
    std::string n = name + std::string(28 - name.size(), ' ');
    return Pad10(Human(home_ / ("Applications/" + name + ".app"))) + "  " + n +
           " 2024-05-06             " + id + "\n";
  };
  const std::string head =
      "Installed applications (by name):\n"
      "      SIZE  NAME                         LAST USED              BUNDLE ID\n";
  int64_t all_bytes = 0;
  for (const char* n : {"Inbox", "Mail Helper", "Photo Editor", "Quiet"}) {
    all_bytes += util::DirSize(home_ / (std::string("Applications/") + n + ".app")).bytes;
  }
  EXPECT_EQ(all.out, head + row("Inbox", "com.acme.MAILBOX") + row("Mail Helper", "org.x.helper") +
                         row("Photo Editor", "com.acme.PhotoEditor") +
                         row("Quiet", "net.quiet.Quiet") + "\nTOTAL: " +
                         util::HumanSize(all_bytes) + " across 4 apps\n");

  auto mail = RunTarvolk({"apps", "mail"});
  int64_t mail_bytes = util::DirSize(home_ / "Applications/Inbox.app").bytes +
                       util::DirSize(home_ / "Applications/Mail Helper.app").bytes;
  EXPECT_EQ(mail.out, head + row("Inbox", "com.acme.MAILBOX") + row("Mail Helper", "org.x.helper") +
                          "\nTOTAL: " + util::HumanSize(mail_bytes) + " across 2 apps\n");

  // The filter does not apply to the JSON list.
  auto json = RunTarvolk({"apps", "--json", "mail"});
  EXPECT_EQ(json.status, 0);
  auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["apps"].size(), 4u);
  EXPECT_EQ(j["apps"][2]["name"], "Photo Editor");
  EXPECT_EQ(j["apps"][2]["path"], editor_);
  EXPECT_EQ(j["apps"][2]["bundle_id"], "com.acme.PhotoEditor");
  EXPECT_EQ(j["apps"][2]["version"], "1.4");
  EXPECT_EQ(j["apps"][2]["last_used"], "2024-05-06");
  EXPECT_EQ(j["apps"][2]["source"], "~/Applications");
}

}  // namespace
}  // namespace tarvolk
