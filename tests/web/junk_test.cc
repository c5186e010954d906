// The junk scan and clean endpoints over real HTTP, with a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/web.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::PathExists;
using testing::ReadText;
using testing::Symlink;
using testing::TempHome;
using testing::WriteFile;
using testing::WriteText;

constexpr int64_t kMiB = 1 << 20;

class JunkApi : public ::testing::Test {
 protected:
  // Sizes and paths below the home.
  void SetUp() override {
    WriteFile(home_ / "Library/Caches/big/blob", 2 * kMiB);
    WriteFile(home_ / "Library/Caches/small", 10);
    // A core system name: the scanner finds it, the rules refuse it.
    WriteFile(home_ / "Library/Caches/CloudKit/db", 3 * kMiB);
  }

  void Prefs(const std::string& text) {
    WriteText(home_ / "Library/Application Support/tarvolk/prefs.json", text);
  }

  json Get(const std::string& path) {
    auto r = client_.Get(path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body);
  }

  json Clean(const json& body) {
    auto r = client_.Post("/api/clean", body.dump());
    EXPECT_EQ(r.status, 200) << body.dump() << ": " << r.body;
    return json::parse(r.body);
  }

  std::vector<std::string> Paths(const json& items) {
    std::vector<std::string> out;
    if (items.is_null()) return out;
    for (const auto& it : items) out.push_back(it["path"]);
    return out;
  }

  TempHome home_;
  testing::FakeTools tools_;
  testing::WebServer server_;
  testing::WebClient client_{server_};
};

TEST_F(JunkApi, MinimumSizeDefaultsRangesAndTotals) {
  const std::string big = home_ / "Library/Caches/big", small = home_ / "Library/Caches/small";
  struct {
    std::string query;
    int64_t min_mb;
    std::vector<std::string> paths;
  } cases[] = {
      {"", 1, {big}},
      {"&min_mb=0", 0, {big, small}},
      {"&min_mb=-5", 1, {big}},
      {"&min_mb=abc", 1, {big}},
      {"&min_mb=1.5", 1, {big}},
      {"&min_mb=3", 3, {}},
      // Megabytes that overflow as bytes must not wrap into "no minimum".
      {"&min_mb=9223372036854775807", INT64_MAX, {}},
      {"&min_mb=8796093022208", 8796093022208, {}},
      {"&min_mb=99999999999999999999", 1, {big}},
  };
  for (const auto& c : cases) {
    json j = Get("/api/junk?cat=user-caches" + c.query);
    EXPECT_EQ(j["min_mb"], c.min_mb) << c.query;
    EXPECT_EQ(Paths(j["items"]), c.paths) << c.query;
    int64_t total = 0;
    for (const auto& p : c.paths) total += util::DirSize(p).bytes;
    EXPECT_EQ(j["total"], total) << c.query;
    EXPECT_EQ(j["items"].is_null(), c.paths.empty()) << c.query;
  }
}

TEST_F(JunkApi, AnswerShapeAndTime) {
  auto r = client_.Get("/api/junk?cat=user-caches");
  ASSERT_EQ(r.status, 200);
  json j = json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"generated_at", "items", "min_mb", "quarantined", "total"}));
  // Local time with seconds and a numeric offset: 2026-12-16T09:05:00+01:00.
  const std::string t = j["generated_at"];
  ASSERT_EQ(t.size(), 25u) << t;
  for (size_t i : {4u, 7u}) EXPECT_EQ(t[i], '-') << t;
  for (size_t i : {13u, 16u, 22u}) EXPECT_EQ(t[i], ':') << t;
  EXPECT_EQ(t[10], 'T') << t;
  EXPECT_TRUE(t[19] == '+' || t[19] == '-') << t;
}

TEST_F(JunkApi, UnknownCategoryAndRefusedFindings) {
  auto bad = client_.Get("/api/junk?cat=bogus");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "unknown category: bogus\n");

  // CloudKit is found by the scanner but refused by the safety net: it is
  // neither listed nor counted, with one category or all of them.
  for (const std::string q : {"/api/junk?cat=user-caches", "/api/junk"}) {
    json j = Get(q);
    for (const auto& p : Paths(j["items"])) {
      EXPECT_EQ(p.find("CloudKit"), std::string::npos) << q;
    }
    int64_t sum = 0;
    for (const auto& it : j["items"]) sum += it["size"].get<int64_t>();
    EXPECT_EQ(j["total"], sum) << q;
  }
}

TEST_F(JunkApi, QuarantinedSharesOfTheTrash) {
  // A quarantine clean moves a cache into the Trash: the Trash then lists it,
  // and "quarantined" says how much of it is there because of a clean.
  WriteFile(home_ / ".Trash/old.dmg", 2 * kMiB);
  WriteFile(home_ / ".Trash/tarvolk-notes/a", kMiB);  // named like one, but no time stamp
  json cleaned = Clean({{"mode", "quarantine"}, {"paths", {home_ / "Library/Caches/big"}}});
  ASSERT_EQ(cleaned["removed"], 1);
  const int64_t moved = util::DirSize(cleaned["quarantine_dir"].get<std::string>()).bytes;
  ASSERT_EQ(moved, 2 * kMiB);
  struct {
    std::string query;
    int64_t quarantined;
  } cases[] = {
      {"/api/junk?cat=trash", moved},
      {"/api/junk", moved},
      {"/api/junk?cat=user-caches", 0},  // no Trash listed
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.query)["quarantined"], c.quarantined) << c.query;
}

TEST_F(JunkApi, CustomRulesAndExclusions) {
  WriteFile(home_ / "Exports/old.zip", 2 * kMiB);
  WriteFile(home_ / "Exports/keep/a", 2 * kMiB);
  WriteFile(home_ / "Documents/thesis.pdf", 2 * kMiB);
  Prefs(R"({"custom": [{"path": "~"}, {"path": "~/Exports/"}, {"path": "~/"}],
            "excludes": ["~/Exports/keep"]})");
  json j = Get("/api/junk?cat=custom");
  EXPECT_EQ(Paths(j["items"]), (std::vector<std::string>{home_ / "Exports/old.zip"}));
}

TEST_F(JunkApi, CleanRefusesBadRequestsBeforeRemovingAnything) {
  const std::string victim = home_ / "Library/Caches/small";
  std::vector<std::string> many(5001, victim);
  struct {
    std::string body, message;
  } cases[] = {
      {"{", "bad request: "},
      {R"({"paths": "x"})", "bad request: "},
      {R"({"paths": [1]})", "bad request: "},
      {R"({"mode": 5, "paths": ["/x"]})", "bad request: "},
      {"{}", "no paths given\n"},
      {R"({"paths": []})", "no paths given\n"},
      {json{{"paths", many}}.dump(), "too many paths\n"},
      {json{{"paths", {victim}}, {"cat", "bogus"}}.dump(), "unknown category: bogus\n"},
      {json{{"paths", {victim, "Library/Caches/big"}}}.dump(),
       "path must be absolute: Library/Caches/big\n"},
      {json{{"paths", {victim, ""}}}.dump(), "path must be absolute: \n"},
  };
  for (const auto& c : cases) {
    auto r = client_.Post("/api/clean", c.body);
    EXPECT_EQ(r.status, 400) << c.body.substr(0, 80);
    EXPECT_TRUE(util::StartsWith(r.body, c.message)) << c.body.substr(0, 80) << ": " << r.body;
  }
  EXPECT_TRUE(PathExists(victim));
}

// The limit is inclusive. Paths that do not exist keep the run short; each
// is reported, and the answer is still 200.
TEST_F(JunkApi, CleanAcceptsFiveThousandPaths) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5000; i++)
    paths.push_back(home_ / ("Library/Caches/none/f" + std::to_string(i)));
  json s = Clean({{"paths", paths}, {"cat", "user-caches"}});
  EXPECT_EQ(s["failed"], 5000);
  EXPECT_EQ(s["errors"].size(), 5000u);
  EXPECT_EQ(s["freed"], 0);
}

TEST_F(JunkApi, OnlyShredDeletesForGood) {
  struct {
    json mode;  // null: no member
    std::string want;
  } cases[] = {{"trash", "quarantine"},
               {"", "quarantine"},
               {nullptr, "quarantine"},
               {"SHRED", "quarantine"},
               {"shred", "shred"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string p = home_ / ("Library/Caches/m" + std::to_string(n++));
    WriteFile(p, 100);
    json body = {{"paths", {p}}, {"cat", "user-caches"}};
    if (!c.mode.is_null()) body["mode"] = c.mode;
    json s = Clean(body);
    EXPECT_EQ(s["mode"], c.want) << body.dump();
    EXPECT_EQ(s["removed"], 1) << body.dump();
    EXPECT_EQ(s["freed"], 100) << body.dump();
    EXPECT_FALSE(PathExists(p)) << body.dump();
    if (c.want == "shred") {
      EXPECT_FALSE(s.contains("quarantine_dir"));
    } else {
      ASSERT_TRUE(s.contains("quarantine_dir")) << body.dump();
      EXPECT_TRUE(
          PathExists(util::JoinPath(s["quarantine_dir"].get<std::string>(), util::BaseName(p))));
    }
  }
}

// Emptying the Trash beside a quarantine folder that another run is still
// filling: the folder stays and the freed figure counts only what goes.
TEST_F(JunkApi, AnEmptyingBesideABusyQuarantineCountsOnlyWhatGoes) {
  for (const char* mode : {"quarantine", "shred"}) {
    SCOPED_TRACE(mode);
    WriteFile(home_ / ".Trash/old.zip", 1000);
    const std::string busy = home_ / ".Trash/tarvolk-20300101-000000";
    WriteFile(busy + "/moved-in", 300);
    int fd = open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    json s = Clean({{"paths", {home_ / ".Trash"}}, {"cat", "trash"}, {"mode", mode}});
    close(fd);
    EXPECT_EQ(s["removed"], 1) << s.dump();
    EXPECT_EQ(s["freed"], 1000) << s.dump();
    EXPECT_FALSE(PathExists(home_ / ".Trash/old.zip"));
    EXPECT_EQ(util::DirSize(busy).bytes, 300);
  }
}

TEST_F(JunkApi, CustomRootsComeOnlyFromUsableRules) {
  WriteFile(home_ / "Documents/x", 10);
  WriteFile(home_ / "Exports/a", 10);
  WriteFile(home_ / "Exports/b", 10);
  Prefs(R"({"custom": [{"path": "~"}, {"path": "~/Exports"}]})");
  // A rule on the home folder opens nothing; the rule on ~/Exports admits
  // its entries, for "custom" cleans only.
  json s = Clean({{"paths", {home_ / "Documents/x", home_ / "Exports/a"}}, {"cat", "custom"}});
  EXPECT_EQ(s["removed"], 1);
  EXPECT_EQ(s["failed"], 1);
  EXPECT_EQ(s["errors"], json({"path is outside allowed roots: " + (home_ / "Documents/x")}));
  EXPECT_TRUE(PathExists(home_ / "Documents/x"));
  EXPECT_FALSE(PathExists(home_ / "Exports/a"));

  json other = Clean({{"paths", {home_ / "Exports/b"}}});
  EXPECT_EQ(other["failed"], 1);
  EXPECT_TRUE(PathExists(home_ / "Exports/b"));
}

TEST_F(JunkApi, ExcludedMissingAndRefusedPathsAreReportedNotFatal) {
  WriteFile(home_ / "Library/Caches/keep/x", 10);
  WriteFile(home_ / "Library/Caches/go", 10);
  Prefs(R"({"excludes": ["~/Library/Caches/keep"]})");
  const std::string missing = home_ / "Library/Caches/none";
  json s = Clean(
      {{"paths", {home_ / "Library/Caches/keep/x", home_ / "Library/Caches/go", missing, "/"}}});
  EXPECT_EQ(s["removed"], 1);
  EXPECT_EQ(s["freed"], 10);
  EXPECT_EQ(s["skipped"], 1);
  EXPECT_EQ(s["failed"], 2);
  ASSERT_EQ(s["errors"].size(), 3u);
  EXPECT_TRUE(util::StartsWith(s["errors"][0].get<std::string>(), missing + ": "))
      << s["errors"][0];
  EXPECT_EQ(s["errors"][1], "protected path: /");
  EXPECT_EQ(s["errors"][2], "excluded: " + (home_ / "Library/Caches/keep/x"));
  EXPECT_TRUE(PathExists(home_ / "Library/Caches/keep/x"));
  EXPECT_FALSE(PathExists(home_ / "Library/Caches/go"));
}

// Damaged preferences may have held exclusions: the clean refuses whole.
TEST_F(JunkApi, UnreadablePreferencesStopTheClean) {
  WriteFile(home_ / "Library/Caches/keep/x", 10);
  for (const char* text :
       {R"({"excludes": ["~/Library/Caches/keep"])", R"({"excludes": 5})", "[]"}) {
    Prefs(text);
    auto r =
        client_.Post("/api/clean", json({{"paths", {home_ / "Library/Caches/keep/x"}}}).dump());
    EXPECT_EQ(r.status, 500) << text;
    EXPECT_NE(r.body.find("cannot be read"), std::string::npos) << r.body;
    EXPECT_TRUE(PathExists(home_ / "Library/Caches/keep/x")) << text;
  }
}

// A root linked to a protected place admits nothing through the dashboard:
// the list shows nothing below it and a clean of a path below it is
// refused, in both modes. Through "/" the path leads back into the test's
// own home, so that a fault could reach no further.
TEST_F(JunkApi, RootsLinkedToProtectedPlacesAdmitNothing) {
  const std::string real_home = util::RealPath(home_.path()).value();
  const std::string thesis = home_ / "Documents/thesis.txt";
  const std::string prefs = home_ / "Library/Preferences/com.x.plist";
  WriteText(thesis, "thesis");
  WriteText(prefs, "prefs");
  const std::string logs = home_ / "Library/Logs";
  const std::map<std::string, std::string> texts = {{thesis, "thesis"}, {prefs, "prefs"}};
  struct {
    std::string target, path, canary;
  } rows[] = {
      {home_.path(), logs + "/Documents", thesis},
      {home_.path(), logs + "/Documents/thesis.txt", thesis},
      {home_ / "Library", logs + "/Preferences", prefs},
      {home_ / "Library", logs + "/Preferences/com.x.plist", prefs},
      {"/", logs + real_home + "/Documents/thesis.txt", thesis},
  };
  for (const auto& row : rows) {
    Symlink(row.target, logs);
    EXPECT_TRUE(Get("/api/junk?cat=user-logs&min_mb=0")["items"].is_null()) << row.path;
    for (const char* mode : {"quarantine", "shred"}) {
      json s = Clean({{"paths", {row.path}}, {"cat", "user-logs"}, {"mode", mode}});
      EXPECT_EQ(s["removed"], 0) << row.path << " " << mode;
      EXPECT_EQ(s["errors"], json({"protected path: " + row.path})) << row.path << " " << mode;
      EXPECT_EQ(PathExists(row.canary) ? ReadText(row.canary) : "<gone>", texts.at(row.canary))
          << row.path << " " << mode;
    }
    unlink(logs.c_str());
  }
}

// Exclusions hold the place they name however it is spelled: the other
// Unicode form, another letter case, through a link either way, or "/".
TEST_F(JunkApi, ExclusionsHoldPlacesNotTexts) {
  const std::string caches = home_ / "Library/Caches";
  const std::string nfd = caches + "/Cafe\u0301";
  WriteFile(nfd + "/x", 10);
  WriteFile(caches + "/keep/x", 10);
  Symlink(caches, home_ / "cachelink");
  struct {
    std::string exclusion, path;
  } rows[] = {
      {"~/Library/Caches/Caf\u00e9", nfd + "/x"},
      {"~/Library/Caches/CAF\u00c9", nfd},
      {"~/cachelink/keep", caches + "/keep"},
      {caches + "/keep", home_ / "cachelink/keep/x"},
      {"/", caches + "/keep/x"},
  };
  for (const auto& row : rows) {
    Prefs(R"({"excludes": [")" + row.exclusion + R"("]})");
    for (const char* mode : {"quarantine", "shred"}) {
      json s = Clean({{"paths", {row.path}}, {"cat", "user-caches"}, {"mode", mode}});
      EXPECT_EQ(s["removed"], 0) << row.exclusion << " " << mode;
      EXPECT_EQ(s["skipped"], 1) << row.exclusion << " " << mode;
      EXPECT_EQ(s["errors"], json({"excluded: " + row.path})) << row.exclusion;
      EXPECT_TRUE(PathExists(row.path)) << row.exclusion << " " << mode;
    }
  }
}

}  // namespace
}  // namespace tarvolk
