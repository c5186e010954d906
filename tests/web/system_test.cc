// The system-tool endpoints over real HTTP: maintenance, smart clean,
// startup items, browser privacy data and the monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/support.h"
#include "support/web.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::FakeTools;
using testing::PathExists;
using testing::TempHome;
using testing::WebClient;
using testing::WebServer;

// Exercises the system-tool endpoints against a temporary home and fake command-line tools, so
// requests act on prepared files and on scripts whose calls are recorded. A test usually sets up
// its files and tools, starts a server, posts a request, then checks three things: the reply, the
// files on disk and the calls the tools received. Refusals matter as much as successes, so many
// tests prove that a rejected request changed nothing. The SystemRoutes tests use macOS-style
// folders and launchctl, while the last test builds a Linux desktop with autostart entries and
// systemd units.
json Body(const testing::Reply& r) { return json::parse(r.body); }

class SystemRoutes : public ::testing::Test {
 protected:
  // Gives the tests quiet defaults. A test that needs other behaviour adds its own script under
  // the same name, as the pgrep and notify-send ones do.
  void SetUp() override {
    tools.Add("notify-send");
    tools.Add("pgrep", "", 1);  // no browser runs
    tools.Add("launchctl");
  }
  TempHome home;
  FakeTools tools;
};

TEST_F(SystemRoutes, Maintenance) {
  tools.Add("dscacheutil");
  tools.Add("killall");
  // Stands for a user who dismisses the password prompt: the error text with -128 and exit status
  // 1 must be reported as "canceled", not as a plain failure.
  tools.AddScript("osascript", "echo 'execution error: User canceled. (-128)' >&2; exit 1");
  WebServer server;
  WebClient c(server);

  json tasks = Body(c.Get("/api/maintenance"))["tasks"];
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks[0]["name"], "flush-dns");
  EXPECT_EQ(tasks[0]["cmds"], "dscacheutil -flushcache && killall -HUP mDNSResponder");
  // This json type keeps its keys sorted, so the comparison checks which fields exist, not their
  // order on the wire.
  std::vector<std::string> keys;
  for (auto it = tasks[0].begin(); it != tasks[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cmds", "desc", "goal", "name", "sudo"}));

  // The last body names a real task and is wrong only in privileged, a number where a bool is
  // needed. It must be refused as a whole, which the empty dscacheutil call list confirms.
  for (const char* bad : {"", "nope", "{}", R"({"names": []})", R"({"names": "flush-dns"})",
                          R"({"names": [1]})", R"({"names": ["flush-dns"], "privileged": 1})"}) {
    auto r = c.Post("/api/maintenance/run", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "body must be {\"names\":[...],\"privileged\":bool}\n") << bad;
  }
  EXPECT_TRUE(tools.Calls("dscacheutil").empty());

  // An unknown name in the middle and a canceled task at the end do not fail the request: it
  // answers 200 with one result per name, in the order asked.
  auto r =
      c.Post("/api/maintenance/run",
             R"({"names": ["flush-dns", "no-such-task", "purge-memory"], "privileged": true})");
  ASSERT_EQ(r.status, 200);
  json results = Body(r)["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["name"], "flush-dns");
  EXPECT_EQ(results[0]["status"], "ok");
  // Comparing the whole object also proves that an unknown task carries no further fields.
  EXPECT_EQ(results[1], (json{{"name", "no-such-task"}, {"status", "unknown-task"}}));
  EXPECT_EQ(results[2]["name"], "purge-memory");
  EXPECT_EQ(results[2]["status"], "canceled");
  EXPECT_EQ(tools.Calls("dscacheutil").size(), 1u);
  // The one call belongs to purge-memory. This fake always exits 1, so flush-dns could not have
  // come back "ok" through it.
  EXPECT_EQ(tools.Calls("osascript").size(), 1u);
}

TEST_F(SystemRoutes, SmartCleanSettings) {
  WebServer server;
  WebClient c(server);
  // Sets the known values that the first step builds on: enabled, 6 hours and 500 MB.
  ASSERT_EQ(c.Post("/api/smartclean", R"({"enabled": true, "interval_hours": 6,
                                           "trash_max_mb": 500})")
                .status,
            200);
  // The steps run in order against one server, and each row lists the settings expected after it.
  // Absent and null fields keep their value, an interval of 0 becomes 24, and a trash limit of 0
  // stays 0. A refused body must change nothing at all: the row with 4294967296, which is 2^32 and
  // would wrap to 0 in 32 bits, also asks for enabled true, yet enabled stays false.
  struct Step {
    std::string body;
    int status;
    bool enabled;
    int hours;
    int64_t trashMB;
  } steps[] = {
      {R"({"interval_hours": 12})", 200, true, 12, 500},
      {"{}", 200, true, 12, 500},
      {R"({"enabled": false})", 200, false, 12, 500},
      {R"({"trash_max_mb": 0})", 200, false, 12, 0},
      {R"({"interval_hours": 0})", 200, false, 24, 0},
      {R"({"enabled": null, "interval_hours": null})", 200, false, 24, 0},
      {"nope", 400, false, 24, 0},
      {R"({"enabled": "yes"})", 400, false, 24, 0},
      {R"({"interval_hours": 1.5})", 400, false, 24, 0},
      {R"({"interval_hours": 4294967296, "enabled": true})", 400, false, 24, 0},
      {R"({"trash_max_mb": 1e300})", 400, false, 24, 0},
      {R"({"trash_max_mb": 99999999999999999999})", 400, false, 24, 0},
      {R"({"run_now": "yes"})", 400, false, 24, 0},
  };
  for (const auto& s : steps) {
    auto r = c.Post("/api/smartclean", s.body);
    EXPECT_EQ(r.status, s.status) << s.body;
    if (s.status == 400) {
      EXPECT_TRUE(r.body.starts_with("bad request: ")) << r.body;
    }
    // A separate read follows each step, so a refused post that had still stored something would
    // show up here.
    json st = Body(c.Get("/api/smartclean"));
    EXPECT_EQ(st["enabled"], s.enabled) << s.body;
    EXPECT_EQ(st["interval_hours"], s.hours) << s.body;
    EXPECT_EQ(st["trash_max_mb"], s.trashMB) << s.body;
    if (s.status == 200) {
      // A successful post answers with the same state that a read gives, so a caller need not ask
      // again.
      EXPECT_EQ(Body(r), st) << s.body;
    }
  }
}

// Two clients each change a different field at the same moment. If the server read, changed and
// wrote the settings without excluding the other request, the later write would bring back the
// other field's old value. Such a race rarely shows at once, hence the 50 rounds.
TEST_F(SystemRoutes, ConcurrentSmartPostsKeepBothChanges) {
  WebServer server;
  WebClient c(server);
  for (int round = 0; round < 50; ++round) {
    // Puts both fields back to values that differ from the ones checked, so a change from the
    // previous round cannot pass for this round's.
    ASSERT_EQ(c.Post("/api/smartclean", R"({"enabled": false, "interval_hours": 24})").status, 200);
    std::thread a([&] {
      // Each thread has its own client, so the two posts travel on separate connections and can
      // overlap.
      WebClient own(server);
      EXPECT_EQ(own.Post("/api/smartclean", R"({"enabled": true})").status, 200);
    });
    std::thread b([&] {
      WebClient own(server);
      EXPECT_EQ(own.Post("/api/smartclean", R"({"interval_hours": 12})").status, 200);
    });
    a.join();
    b.join();
    json st = Body(c.Get("/api/smartclean"));
    ASSERT_EQ(st["enabled"], true) << "round " << round;
    ASSERT_EQ(st["interval_hours"], 12) << "round " << round;
  }
}

TEST_F(SystemRoutes, RunNowWhileACycleRuns) {
  // The cycle's closing notification waits for the gate, holding the cycle.
  const std::string gate = home / "gate";
  // The loop ends once the gate file exists. The script replaces the instant notify-send from
  // SetUp.
  tools.AddScript("notify-send", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done");
  testing::WriteFile(home / "Library/Caches/com.example.app/blob", 4096);
  WebServer server;
  // Written by the thread below and read only after the join, so it needs no lock.
  testing::Reply first;
  std::thread t([&] {
    WebClient own(server);
    first = own.Post("/api/smartclean", R"({"run_now": true})");
  });
  // A recorded notify-send call is the sign that the cycle has started and is now held. Posting
  // earlier could reach the server before the first request and run a cycle of its own.
  while (tools.Calls("notify-send").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  WebClient c(server);
  EXPECT_TRUE(Body(c.Get("/api/smartclean"))["running"].get<bool>());
  auto busy = c.Post("/api/smartclean", R"({"run_now": true})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "a clean cycle is already running\n");
  // Opening the gate has to come before the join, because the first request does not return until
  // the notification script exits.
  testing::WriteText(gate, "");
  t.join();
  ASSERT_EQ(first.status, 200);
  json st = Body(first);
  EXPECT_FALSE(st["last_result"].get<std::string>().empty());
  EXPECT_NE(st["last_run"], 0);
  EXPECT_EQ(tools.Calls("notify-send").size(),
            1u);  // the refused run started nothing
}

TEST_F(SystemRoutes, SmartCleanPlanMovesNothing) {
  // Sizes are written as shifts, so 3 << 20 is 3 MB. Five files are laid out and two should be
  // planned; the other three each fail a different condition.
  testing::WriteFile(home / "Library/Caches/com.example.app/blob", 3 << 20);
  testing::WriteFile(home / "Library/Logs/Example/app.log", 2 << 20);
  testing::WriteFile(home / "Library/Caches/small/blob", 4096);      // below the 1 MB threshold
  testing::WriteFile(home / "Library/Caches/CloudKit/db", 2 << 20);  // refused by the rules
  testing::WriteFile(home / "Downloads/setup.dmg", 2 << 20);         // not a safe category
  WebServer server;
  WebClient c(server);
  auto r = c.Get("/api/smartclean/plan");
  ASSERT_EQ(r.status, 200) << r.body;
  json plan = Body(r);
  // Each category counts its own item, and the totals must agree with them: 1 + 1 = 2 items and 3
  // MB + 2 MB = 5 << 20 bytes.
  EXPECT_EQ(plan["categories"],
            (json{{{"category", "user-caches"}, {"items", 1}, {"size", 3 << 20}},
                  {{"category", "user-logs"}, {"items", 1}, {"size", 2 << 20}}}));
  EXPECT_EQ(plan["items"], 2);
  EXPECT_EQ(plan["size"], 5 << 20);
  EXPECT_EQ(plan["into"], home / ".Trash");
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.example.app/blob"));
  EXPECT_TRUE(PathExists(home / "Library/Logs/Example/app.log"));
  // The plan names .Trash as its target but must not create it.
  EXPECT_FALSE(PathExists(home / ".Trash"));
  // A plan does not count as a run: last_run stays 0 and no notification is sent.
  EXPECT_EQ(Body(c.Get("/api/smartclean"))["last_run"], 0);
  EXPECT_TRUE(tools.Calls("notify-send").empty());

  // Unreadable preferences stop the plan as they stop a run.
  testing::WriteText(home / "Library/Application Support/tarvolk/prefs.json", "{");
  // A lone brace is not valid JSON. The plan must answer 500 and not fall back to default
  // settings.
  EXPECT_EQ(c.Get("/api/smartclean/plan").status, 500);
}

TEST_F(SystemRoutes, StartupItems) {
  const std::string agents = home / "Library/LaunchAgents";
  // Three agents cover the three treatments below: an ordinary one that may be switched, one with
  // an Apple label that may not, and one whose label contains path steps and must never reach
  // launchctl as a job name.
  testing::WritePlist(agents + "/com.example.sync.plist",
                      {{"Label", "com.example.sync"}, {"Program", "/opt/sync"}});
  testing::WritePlist(agents + "/com.apple.thing.plist", {{"Label", "com.apple.thing"}});
  testing::WritePlist(agents + "/climb.plist", {{"Label", "../../system/com.example.evil"}});
  WebServer server;
  WebClient c(server);

  json items = Body(c.Get("/api/startup"))["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2]["label"], "com.example.sync");

  // Each answer is compared in full, so the status and the message text are both part of what
  // callers can rely on.
  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  } cases[] = {
      {"/api/startup/toggle", "nope", 400, "body must be {\"path\":..., \"enabled\":...}\n"},
      {"/api/startup/toggle", R"({"enabled": true})", 400,
       "body must be {\"path\":..., \"enabled\":...}\n"},
      {"/api/startup/toggle", R"({"path": "", "enabled": true})", 400,
       "body must be {\"path\":..., \"enabled\":...}\n"},
      {"/api/startup/toggle", R"({"path": ")" + agents + R"(/gone.plist", "enabled": true})", 404,
       "startup item not found: " + agents + "/gone.plist\n"},
      {"/api/startup/toggle",
       R"({"path": ")" + agents + R"(/com.apple.thing.plist", "enabled": false})", 409,
       "com.apple 系统启动项不可修改\n"},
      {"/api/startup/toggle", R"({"path": ")" + agents + R"(/climb.plist", "enabled": false})", 400,
       "job label not allowed: \"../../system/com.example.evil\"\n"},
      {"/api/startup/toggle", R"({"path": ")" + agents + R"(/climb.plist", "enabled": true})", 400,
       "job label not allowed: \"../../system/com.example.evil\"\n"},
      {"/api/startup/remove", "nope", 400, "body must be {\"path\":...}\n"},
      {"/api/startup/remove", R"({"path": ""})", 400, "body must be {\"path\":...}\n"},
      {"/api/startup/remove", R"({"path": ")" + agents + R"(/gone.plist"})", 404,
       "startup item not found: " + agents + "/gone.plist\n"},
      {"/api/startup/remove", R"({"path": ")" + agents + R"(/com.example.sync.plist"})", 400,
       "privileged removal is only for system-directory items: " + agents +
           "/com.example.sync.plist\n"},
  };
  for (const auto& k : cases) {
    auto r = c.Post(k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.path << " " << k.body;
    EXPECT_EQ(r.body, k.answer) << k.path << " " << k.body;
  }
  // The last row asked to remove this user-level item through the privileged route, so the file
  // must still be there.
  EXPECT_TRUE(PathExists(agents + "/com.example.sync.plist"));
  // After the refusals, launchctl may have been asked for listings but not for a change to a job.
  for (const auto& call : tools.Calls("launchctl")) {
    EXPECT_TRUE(call.empty() || (call[0] == "list" || call[0] == "print-disabled")) << call[0];
  }

  // The one accepted toggle comes after the check above, since it does add calls that change a
  // job.
  auto r = c.Post("/api/startup/toggle",
                  R"({"path": ")" + agents + R"(/com.example.sync.plist", "enabled": false})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["path"], agents + "/com.example.sync.plist");
  // Turned off in the user's domain, then listed again.
  auto calls = tools.Calls("launchctl");
  // Finds the bootout call and then expects disable right after it: the job is unloaded first,
  // then kept from loading again. The check that something was found must come before off + 1 is
  // formed, and the second check guards the dereference.
  auto off = std::find_if(calls.begin(), calls.end(),
                          [](const auto& a) { return !a.empty() && a[0] == "bootout"; });
  ASSERT_NE(off, calls.end());
  ASSERT_NE(off + 1, calls.end());
  EXPECT_EQ((*(off + 1))[0], "disable");
  // The final call reads the disabled list again, so the reply can reflect the state after the
  // change.
  EXPECT_EQ(calls.back()[0], "print-disabled");
}

TEST_F(SystemRoutes, PrivacyClean) {
  const std::string chrome = home / "Library/Application Support/Google/Chrome/Default";
  testing::WriteFile(chrome + "/Cookies", 100);
  testing::WriteFile(chrome + "/History", 200);
  testing::WriteFile(home / "Library/Caches/Google/Chrome/data", 300);
  WebServer server;
  WebClient c(server);

  auto g = c.Get("/api/privacy");
  ASSERT_EQ(g.status, 200);
  // The fake pgrep exits 1, meaning no match, and the list of running browsers is then null, not
  // an empty array.
  EXPECT_TRUE(Body(g)["running"].is_null());
  ASSERT_EQ(Body(g)["entries"].size(), 3u);

  // An empty answer marks the rows where only the "bad request: " prefix is checked, because the
  // rest of the message is left open.
  struct Case {
    std::string body;
    int status;
    std::string answer;  // "" for a summary
  } refused[] = {
      {"nope", 400, ""},
      {R"({"deep": 1})", 400, ""},
      {R"({"paths": ["/nowhere"]})", 400, "no matching entries\n"},
  };
  for (const auto& k : refused) {
    auto r = c.Post("/api/privacy/clean", k.body);
    EXPECT_EQ(r.status, k.status) << k.body;
    if (k.answer.empty()) {
      EXPECT_TRUE(r.body.starts_with("bad request: ")) << r.body;
    } else {
      EXPECT_EQ(r.body, k.answer);
    }
  }

  // Cookies without "deep": nothing removed.
  auto r = c.Post("/api/privacy/clean", R"({"paths": [")" + chrome + R"(/Cookies"]})");
  // Leaving out "deep" is not an error: the request answers 200 with nothing removed, unlike an
  // unknown path, which gets 400.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["removed"], 0);
  EXPECT_TRUE(PathExists(chrome + "/Cookies"));
}

TEST_F(SystemRoutes, PrivacyCleanRefusedWhileABrowserRuns) {
  const std::string chrome = home / "Library/Application Support/Google/Chrome/Default";
  testing::WriteFile(chrome + "/Cookies", 100);
  testing::WriteFile(home / "Library/Caches/Google/Chrome/data", 300);
  // The third argument is the browser name asked for. Any other name exits 1, so exactly one
  // browser appears to run, printed as a process id and a path.
  tools.AddScript("pgrep",
                  "[ \"$3\" = 'Google Chrome' ] || exit 1\necho '412 "
                  "/Applications/Google Chrome'");
  WebServer server;
  WebClient c(server);
  EXPECT_EQ(Body(c.Get("/api/privacy"))["running"], json::array({"Google Chrome"}));
  // With "deep" set, cookies would normally be taken, so the files below survive because of the
  // running browser. One open browser refuses the whole request, cache included, and no .Trash
  // folder is made.
  auto r = c.Post("/api/privacy/clean", R"({"deep": true})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "browsers running: Google Chrome\n");
  EXPECT_TRUE(PathExists(chrome + "/Cookies"));
  EXPECT_TRUE(PathExists(home / "Library/Caches/Google/Chrome/data"));
  EXPECT_FALSE(PathExists(home / ".Trash"));
}

TEST_F(SystemRoutes, PrivacyDeepCleanQuarantines) {
  const std::string chrome = home / "Library/Application Support/Google/Chrome/Default";
  testing::WriteFile(chrome + "/Cookies", 100);
  testing::WriteFile(chrome + "/Login Data", 100);
  WebServer server;
  WebClient c(server);
  auto r = c.Post("/api/privacy/clean", R"({"deep": true})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Two files are present and one is counted: even a deep clean takes Cookies and leaves Login
  // Data.
  EXPECT_EQ(Body(r)["removed"], 1);
  EXPECT_FALSE(PathExists(chrome + "/Cookies"));
  EXPECT_TRUE(PathExists(chrome + "/Login Data"));  // saved passwords never leave
  // A named quarantine folder shows that the cookies were moved aside, not deleted outright.
  EXPECT_FALSE(Body(r)["quarantine_dir"].get<std::string>().empty());
}

TEST_F(SystemRoutes, Monitor) {
  WebServer server;
  WebClient c(server);
  auto r = c.Get("/api/monitor");
  ASSERT_EQ(r.status, 200);
  json s = Body(r);
  // The real figure depends on the machine, so the test asks only for a positive total.
  EXPECT_GT(s["mem_total"].get<int64_t>(), 0) << r.body;
}

}  // namespace
}  // namespace tarvolk

namespace tarvolk {
namespace {

// Follows one system-wide autostart entry through its whole life: listed, switched off by a user
// copy, refused for removal, then active again once the copy is gone. systemd units are checked
// alongside it.
TEST(LinuxStartupRoutes, ListAndToggle) {
  testing::LinuxDesktop desktop;
  testing::TempDir etc;
  // Points the system autostart lookup at a temporary folder, so the machine's own entries do not
  // appear in the list.
  testing::ScopedEnv dirs("XDG_CONFIG_DIRS", etc / "xdg");
  FakeTools tools;
  // The first table holds the user's units and the second the system's, which is why the ids below
  // start with "user:" and "system:". The name with a semicolon is there to be listed and then
  // refused.
  testing::AddFakeSystemctl(tools,
                            "app-sync.service                 enabled         enabled\n"
                            "a;b.service                      disabled        enabled\n",
                            "cron.service                     enabled         enabled\n");
  const std::string entry = etc / "xdg/autostart/tracker.desktop";
  const std::string text = "[Desktop Entry]\nName=Tracker\nExec=/usr/bin/tracker-miner\n";
  testing::WriteText(entry, text);
  WebServer server;
  WebClient c(server);

  json listing = Body(c.Get("/api/startup"));
  EXPECT_FALSE(listing.contains("notes"));
  json items = listing["items"];
  // One autostart entry, two user units and one system unit make four.
  ASSERT_EQ(items.size(), 4u) << items.dump();
  EXPECT_EQ(items[0]["path"], entry);
  EXPECT_EQ(items[0]["kind"], "autostart");
  EXPECT_EQ(items[0]["scope"], "system");
  EXPECT_EQ(items[0]["program"], "tracker-miner");
  EXPECT_FALSE(items[0].contains("apple"));
  EXPECT_EQ(items[3]["path"], "system:cron.service");
  // A system unit is marked as fixed, which matches the 409 that a toggle of it gets below.
  EXPECT_EQ(items[3]["fixed"], true);

  // A system entry goes off through a user copy; the answer is that copy.
  auto r = c.Post("/api/startup/toggle", json{{"path", entry}, {"enabled", false}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["path"], desktop.h(".config/autostart/tracker.desktop"));
  EXPECT_EQ(Body(r)["disabled"], true);
  // The system file must stay byte for byte as it was, since the change lives in the user's copy
  // alone.
  EXPECT_EQ(testing::ReadText(entry), text);

  // The one unit change that is allowed; the systemctl check further down expects exactly this
  // call.
  r = c.Post("/api/startup/toggle", R"({"path": "user:app-sync.service", "enabled": false})");
  ASSERT_EQ(r.status, 200) << r.body;
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"path": "user:a;b.service", "enabled": true})", 400,
       "unit name not allowed: \"a;b.service\"\n"},
      {R"({"path": "system:cron.service", "enabled": false})", 409,
       "system services are not changed here; an administrator runs: sudo systemctl disable "
       "cron.service\n"},
      {R"({"path": "user:nothing.service", "enabled": false})", 404,
       "startup item not found: user:nothing.service\n"},
  };
  // Being listed is not enough to be changed: the first two rows name units from the tables above
  // and are still refused, each for its own reason.
  for (const auto& k : cases) {
    auto a = c.Post("/api/startup/toggle", k.body);
    EXPECT_EQ(a.status, k.status) << k.body;
    EXPECT_EQ(a.body, k.answer) << k.body;
  }
  // The system entry cannot be removed through this route, even though it could be switched off.
  r = c.Post("/api/startup/remove", json{{"path", entry}}.dump());
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(testing::ReadText(entry), text);

  std::vector<std::vector<std::string>> changes;
  // Listing calls are filtered out, leaving those that could change something. Exactly one must
  // remain, so the three refused toggles started no change. The "--" ends the options, so a unit
  // name cannot be read as one.
  for (const auto& call : tools.Calls("systemctl")) {
    if (std::find(call.begin(), call.end(), "list-unit-files") == call.end())
      changes.push_back(call);
  }
  EXPECT_EQ(
      changes,
      (std::vector<std::vector<std::string>>{{"--user", "disable", "--", "app-sync.service"}}));

  // The user's own entry is removed as the page removes it, into the
  // quarantine; the system's entry applies again.
  const std::string copy = desktop.h(".config/autostart/tracker.desktop");
  r = c.Post("/api/clean", json{{"mode", "quarantine"}, {"paths", {copy}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["removed"], 1) << r.body;
  EXPECT_FALSE(PathExists(copy));
  // The list is read afresh. With the copy gone, the first item is the system entry under its own
  // path again, no longer disabled.
  items = Body(c.Get("/api/startup"))["items"];
  EXPECT_EQ(items[0]["path"], entry);
  EXPECT_EQ(items[0]["disabled"], false);
}

}  // namespace
}  // namespace tarvolk
