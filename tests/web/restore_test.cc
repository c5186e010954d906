// The quarantine list and restore endpoints over real HTTP, with a
// temporary home: what /api/clean quarantined comes back through them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clean/remove.h"
#include "support/support.h"
#include "support/web.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::PathExists;
using testing::ReadText;
using testing::TempHome;
using testing::WriteText;

// Cleans three cache folders through the HTTP API before each test, then drives the quarantine
// list and restore endpoints against the run that clean produced. SetUp keeps the clean's JSON
// reply in summary and its run id in run, and the tests build their requests and expected values
// from both. One test restores a single path and then the remainder; the other sends requests that
// must be refused and checks that the three folders stay away. Members are constructed in
// declaration order, so the temporary home and the fake tools are in place before the server
// starts.
class RestoreApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each blob holds its own folder's letter, so a later read proves that the right folder came
    // back.
    for (const char* n : {"a", "b", "c"}) WriteText(caches + "/" + n + "/blob", n);
    auto r = client_.Post(
        "/api/clean",
        json{{"cat", "user-caches"}, {"paths", {caches + "/a", caches + "/b", caches + "/c"}}}
            .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    summary = json::parse(r.body);
    ASSERT_EQ(summary["removed"], 3) << r.body;
    run = summary["run"];
  }

  TempHome home_;
  testing::FakeTools tools_;
  testing::WebServer server_;
  testing::WebClient client_{server_};
  std::string caches = home_ / "Library/Caches";
  json summary;
  std::string run;
};

TEST_F(RestoreApi, ListsRunsAndRestoresPathsThenTheRest) {
  auto list = client_.Get("/api/quarantine");
  ASSERT_EQ(list.status, 200);
  json runs = json::parse(list.body)["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["run"], run);
  EXPECT_EQ(runs[0]["quarantine_dir"], summary["quarantine_dir"]);
  EXPECT_EQ(runs[0]["items"], 3);
  EXPECT_EQ(runs[0]["in_place"], 3);

  // Naming one path must leave the other two in quarantine: b returns while a is still absent.
  auto r = client_.Post("/api/restore", json{{"run", run}, {"paths", {caches + "/b"}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  json s = json::parse(r.body);
  EXPECT_EQ(s["applied"], true);
  EXPECT_EQ(s["restored"], 1);
  EXPECT_EQ(ReadText(caches + "/b/blob"), "b");
  EXPECT_FALSE(PathExists(caches + "/a"));

  // A plain file now occupies a's old place. Of the two paths left in the run, c returns and a is
  // a conflict with one error entry, yet the request still answers 200 and the new file keeps its
  // text.
  WriteText(caches + "/a", "made again");
  r = client_.Post("/api/restore", json{{"run", run}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  s = json::parse(r.body);
  EXPECT_EQ(s["restored"], 1);
  EXPECT_EQ(s["conflicts"], 1);
  EXPECT_EQ(s["errors"].size(), 1u);
  EXPECT_EQ(ReadText(caches + "/c/blob"), "c");
  EXPECT_EQ(ReadText(caches + "/a"), "made again");
}

TEST_F(RestoreApi, RefusalsChangeNothing) {
  // The run's folder held by a clean still filling it.
  clean::Fd held(open(summary["quarantine_dir"].get<std::string>().c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  // The hold must be taken before the rows run. The "folder in use" body is well formed and would
  // otherwise restore the run.
  ASSERT_TRUE(clean::holdQuarantine(held.get()));
  struct Row {
    const char* name;
    std::string body;
    int status;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"not JSON",          "{",                                                    400},
      {"no run",            "{}",                                                   400},
      {"run not a string",  R"({"run": 5})",                                        400},
      {"unknown run",       R"({"run": "tarvolk-19990101-000000"})",                404},
      {"relative path",     json{{"run", run}, {"paths", {"Library/Caches/a"}}}.dump(), 400},
      {"path outside run",  json{{"run", run}, {"paths", {home_ / "Music"}}}.dump(),  400},
      {"folder in use",     json{{"run", run}}.dump(),                              409},
  };
  // clang-format on
  for (const auto& row : rows) {
    auto r = client_.Post("/api/restore", row.body);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
  }
  // This body gets 409 in the table above, so a 403 here shows that the foreign Origin is refused
  // before the hold matters.
  auto foreign =
      client_.Send("POST", "/api/restore",
                   {{"Origin", "http://evil.example"}, {"Content-Type", "application/json"}},
                   json{{"run", run}}.dump());
  EXPECT_EQ(foreign.status, 403);
  for (const char* n : {"a", "b", "c"}) EXPECT_FALSE(PathExists(caches + "/" + n)) << n;
}

}  // namespace
}  // namespace tarvolk
