// `tarvolk scan` over the app-leftovers and custom categories, with the
// rules and exclusions of a real preferences file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"

namespace tarvolk::testing {
namespace {

using json = nlohmann::json;

// Builds a home folder with two installed applications, files that belong to them, remains of
// applications that are gone, and folders covered by custom rules, then checks which of these a
// scan reports. SetUp writes the tree and the preferences file before each test; Scan runs the two
// categories and returns the parsed JSON. The expected results repeat the sizes and ages set here,
// so both must change together.
class ScanLeftoversAndRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The identifier has a capital E while the support folder below is com.acme.editor, so
    // ownership has to be matched without regard to letter case.
    WritePlist(home / "Applications/Editor.app/Contents/Info.plist",
               {{"CFBundleIdentifier", "com.acme.Editor"}});
    WritePlist(home / "Applications/Viewer.app/Contents/Info.plist",
               {{"CFBundleIdentifier", "org.viewer.app"}}, /*binary=*/true);
    // Files of installed applications and of the system.
    WriteFile(home / "Library/Application Support/com.acme.editor/state", 100);
    WriteFile(home / "Library/Containers/org.viewer.app/Data/x", 100);
    WriteFile(home / "Library/Preferences/com.acme.Editor.plist", 100);
    WriteFile(home / "Library/Preferences/com.apple.dock.plist", 100);
    // A plain name without dots must not be taken for a leftover.
    WriteFile(home / "Library/Containers/Knowledge/x", 100);
    // Leftovers of removed applications.
    WriteFile(home / "Library/Containers/com.gone.tool/Data/big", 3000);
    WriteFile(home / "Library/Preferences/com.gone.tool.plist", 200);
    // The identifier follows a prefix here, and the item is expected with medium confidence, not
    // high.
    WriteFile(home / "Library/Group Containers/ABCDE12345.com.gone.shared/x", 300);
    WriteFile(home / "Library/Saved Application State/com.excluded.app.savedState/x", 50);
    // Rule folders.
    WriteFile(home / "Exports/2023/a", 4000, 60);
    // Set after the file is written, because creating an entry renews the folder's modification
    // time.
    SetAge(home / "Exports/2023", 60);
    // Too new for the 30-day rule, whereas "kept" below is old enough and is held back by the
    // excludes.
    WriteFile(home / "Exports/fresh", 4000);
    WriteFile(home / "Exports/kept", 4000, 60);
    WriteFile(home / "Documents/thesis.pdf", 5000, 400);

    // Only the first rule may produce entries. Those for the home folder, ~/Library and / must add
    // nothing, or entries such as Documents would show up in the exact comparison.
    WriteText(home / "Library/Application Support/tarvolk/prefs.json", R"({
      "custom": [
        {"path": "~/Exports", "min_days": 30},
        {"path": "~/"},
        {"path": "~/Library"},
        {"path": "/"}
      ],
      "excludes": [
        "~/Exports/kept",
        "~/Library/Saved Application State/com.excluded.app.savedState"
      ]
    })");
  }

  // The empty standard error also shows that the scan printed no complaint about the preferences.
  json Scan(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"scan", "--cat", "app-leftovers,custom", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
  }

  TempHome home;
};

TEST_F(ScanLeftoversAndRules, ReportsLeftoversAndRuleEntriesOnly) {
  json want = json::parse(R"({"items": [
    {"path": "L/Containers/com.gone.tool", "size": 3000, "files": 1,
     "category": "app-leftovers", "detail": "~/Library/Containers", "confidence": "high"},
    {"path": "L/Group Containers/ABCDE12345.com.gone.shared", "size": 300, "files": 1,
     "category": "app-leftovers", "detail": "~/Library/Group Containers", "confidence": "medium"},
    {"path": "L/Preferences/com.gone.tool.plist", "size": 200, "files": 1,
     "category": "app-leftovers", "detail": "~/Library/Preferences", "confidence": "high"},
    {"path": "H/Exports/2023", "size": 4000, "files": 1,
     "category": "custom", "detail": "custom rule, older than 30d", "confidence": "high"}
  ]})");
  // The home path is known only at run time, so "L/" and "H/" are replaced by the real Library and
  // home folders.
  for (auto& it : want["items"]) {
    std::string p = it["path"];
    if (p.starts_with("L/")) p = home / ("Library/" + p.substr(2));
    if (p.starts_with("H/")) p = home / p.substr(2);
    it["path"] = p;
  }
  // Order is compared too: leftovers run 3000, 300, 200, and the custom entry follows although its
  // 4000 bytes are more.
  EXPECT_EQ(Scan({"--min-size", "0"}), want);
}

TEST_F(ScanLeftoversAndRules, DefaultMinimumLeavesSmallItemsOut) {
  // Every entry is below the default minimum, and an empty result is null here, not an empty
  // array.
  EXPECT_EQ(Scan({}), json::parse(R"({"items": null})"));
  // Adds 2 MiB inside the existing container, which lifts that one item over the minimum.
  WriteFile(home / "Library/Containers/com.gone.tool/Data/huge", 2 << 20);
  auto got = Scan({});
  ASSERT_EQ(got["items"].size(), 1u);
  EXPECT_EQ(got["items"][0]["path"], home / "Library/Containers/com.gone.tool");
}

}  // namespace
}  // namespace tarvolk::testing
