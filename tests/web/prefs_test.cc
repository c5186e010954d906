// The preferences, permissions, desktop and cloud endpoints over real HTTP.
#include "prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/desktop.h"
#include "platform/places.h"
#include "platform/system.h"
#include "support/fake_service.h"
#include "support/support.h"
#include "support/web.h"
#include "util/quote.h"

namespace tarvolk {
namespace {

using nlohmann::json;
using testing::FakeTools;
using testing::TempHome;
using testing::WebClient;
using testing::WebServer;

// Throws when the body is not JSON, which fails the test that called it.
json Body(const testing::Reply& r) { return json::parse(r.body); }

// Each test starts its own server, so files, tools and environment variables can be arranged
// before it runs. Members are destroyed in reverse order, so the home outlives the tools.
class PrefsRoutes : public ::testing::Test {
 protected:
  TempHome home;
  FakeTools tools;
};

TEST_F(PrefsRoutes, DefaultsAndAnswerShape) {
  WebServer server;
  WebClient c(server);
  auto r = c.Get("/api/prefs");
  ASSERT_EQ(r.status, 200);
  // Compares the whole text, so member order, indentation and the final newline are fixed too.
  // app_path depends on where the test program lies and is spliced in from the answer itself,
  // unescaped. That makes the comparison blind to its value, hence the separate check below that
  // it is not empty.
  EXPECT_EQ(r.body, R"({
  "app_path": ")" + Body(r)["app_path"].get<std::string>() +
                        R"(",
  "custom": [],
  "dev_mode": false,
  "excludes": [],
  "full_disk_access": true,
  "lang": "zh",
  "perm_prompted": false,
  "theme": "dark"
}
)");
  EXPECT_FALSE(Body(r)["app_path"].get<std::string>().empty());
}

TEST_F(PrefsRoutes, RefusedBodiesSaveNothing) {
  WebServer server;
  WebClient c(server);
  // Starts from values that differ from the defaults, so that a refused body which reset the
  // preferences would show up as well as one which saved something.
  ASSERT_EQ(c.Post("/api/prefs", R"({"theme": "light", "custom": [{"path": "/keep"}]})").status,
            200);
  const std::string before = c.Get("/api/prefs").body;
  // Some rows put a valid member beside the bad one. With "light" saved, the row with theme "dark"
  // and exclude "~x/y" would show "dark" if members were saved before all of them were checked. Of
  // the numbers, 4294967296 is 2^32, one more than 32 bits can hold, and 1e300 is beyond any
  // 64-bit integer.
  struct Case {
    std::string body;
    std::string message;  // exact; "bad request: " alone: that prefix
  } cases[] = {
      {"not json", "bad request: "},
      {"[1]", "bad request: "},
      {R"({"theme": 5})", "bad request: "},
      {R"({"custom": {"path": "/a"}})", "bad request: "},
      {R"({"custom": [{"path": "/a", "min_mb": 1.5}]})", "bad request: "},
      {R"({"custom": [{"path": "/a", "min_mb": 1e300}]})", "bad request: "},
      {R"({"custom": [{"path": "/a", "min_days": 4294967296}]})", "bad request: "},
      {R"({"excludes": ["/a", 3]})", "bad request: "},
      {R"({"custom": [{"path": "rel"}]})", "custom rule path must be absolute (or ~/…): rel"},
      {R"({"custom": [{"path": ""}]})", "custom rule path must be absolute (or ~/…): "},
      {R"({"custom": [{"path": "~"}]})", "custom rule path must be absolute (or ~/…): ~"},
      {R"({"custom": [{"path": "~foo"}]})", "custom rule path must be absolute (or ~/…): ~foo"},
      {R"({"theme": "light", "custom": [{"path": "/a"}, {"path": "/b", "min_days": -1}]})",
       "custom rule thresholds must be >= 0"},
      {R"({"lang": "en", "custom": [{"path": "/a", "min_mb": -5}]})",
       "custom rule thresholds must be >= 0"},
      {R"({"excludes": ["/ok", "rel"]})", "exclude path must be absolute (or ~/…): rel"},
      {R"({"excludes": ["~"]})", "exclude path must be absolute (or ~/…): ~"},
      {R"({"theme": "dark", "excludes": ["~x/y"]})",
       "exclude path must be absolute (or ~/…): ~x/y"},
  };
  for (const auto& k : cases) {
    auto r = c.Post("/api/prefs", k.body);
    EXPECT_EQ(r.status, 400) << k.body;
    // The words after this prefix are left open; the other messages must match to the last
    // character.
    if (k.message == "bad request: ") {
      EXPECT_TRUE(r.body.starts_with("bad request: ")) << k.body << " -> " << r.body;
    } else {
      EXPECT_EQ(r.body, k.message + "\n") << k.body;
    }
    // Read back after each row, so a body that did save something is named in the failure.
    EXPECT_EQ(c.Get("/api/prefs").body, before) << k.body;
  }
}

TEST_F(PrefsRoutes, ChangesAreTakenMemberByMember) {
  WebServer server;
  WebClient c(server);
  // The steps run in order against one server, and each starts from what the earlier ones left. An
  // unknown value changes nothing: after "light", both "blue" and "" still give "light", and "EN"
  // leaves "zh" because letter case counts. For a list, null means the same as leaving it out,
  // while [] empties it.
  struct Step {
    std::string body;
    std::string key;
    json want;
  } steps[] = {
      {R"({"theme": "light"})", "theme", "light"},
      {R"({"theme": "blue"})", "theme", "light"},
      {R"({"theme": ""})", "theme", "light"},
      {R"({"lang": "EN"})", "lang", "zh"},
      {R"({"lang": "en"})", "lang", "en"},
      {R"({"dev_mode": true, "perm_prompted": true})", "dev_mode", true},
      {R"({})", "perm_prompted", true},
      {R"({"perm_prompted": false})", "perm_prompted", false},
      {R"({"custom": [{"path": "~/Exports", "min_mb": 5}, {"path": "/Data", "min_days": 30}]})",
       "custom",
       json::array(
           {{{"path", home / "Exports"}, {"min_mb", 5}}, {{"path", "/Data"}, {"min_days", 30}}})},
      {R"({"theme": "dark"})", "custom",
       json::array(
           {{{"path", home / "Exports"}, {"min_mb", 5}}, {{"path", "/Data"}, {"min_days", 30}}})},
      {R"({"custom": null})", "custom",
       json::array(
           {{{"path", home / "Exports"}, {"min_mb", 5}}, {{"path", "/Data"}, {"min_days", 30}}})},
      {R"({"custom": []})", "custom", json::array()},
      {R"({"excludes": ["/x", "~/y"]})", "excludes", json::array({"/x", home / "y"})},
      {R"({"excludes": []})", "excludes", json::array()},
  };
  for (const auto& s : steps) {
    auto r = c.Post("/api/prefs", s.body);
    // Stops here on a failure, since the later steps build on this one.
    ASSERT_EQ(r.status, 200) << s.body << ": " << r.body;
    // The answer to the post and a fresh read must agree; either alone could hide a change that
    // was echoed but not kept.
    EXPECT_EQ(Body(r)[s.key], s.want) << s.body;
    EXPECT_EQ(Body(c.Get("/api/prefs"))[s.key], s.want) << s.body;
  }
  // A home-relative rule is stored as written and expanded when read.
  ASSERT_EQ(c.Post("/api/prefs", R"({"custom": [{"path": "~/Exports"}]})").status, 200);
  // Reads the saved file directly, because the endpoint would give the path already expanded.
  auto file = json::parse(testing::ReadText(prefs::PrefsPath()));
  EXPECT_EQ(file["custom"][0]["path"], "~/Exports");
}

TEST_F(PrefsRoutes, ConcurrentPostsLoseNoChange) {
  WebServer server;
  // Each post changes one field; were two load-change-save cycles to
  // interleave, one of them would write back the other's old value.
  const char* bodies[] = {R"({"theme": "light"})", R"({"lang": "en"})", R"({"dev_mode": true})",
                          R"({"perm_prompted": true})", R"({"excludes": ["/x"]})"};
  // 100 posts from 20 connections at once (the listener's backlog, not
  // the preferences, would be tested by 100 simultaneous connects).
  std::vector<std::thread> threads;
  // Counted from all threads at once, hence atomic.
  std::atomic<int> ok{0};
  for (int t = 0; t < 20; ++t) {
    // t is copied because the loop goes on changing it. The rest is captured by reference and
    // stays alive until the threads are joined.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        WebClient c(server);
        // Numbers the posts 0 to 99; only the last thread's last post (19 * 5 + 4) is 99.
        int i = t * 5 + k;
        testing::Reply r;
        // A dropped connection (status 0) is sent again: what is tested is
        // that no answered change is lost.
        for (int attempt = 0; attempt < 3 && r.status == 0; ++attempt) {
          // With (t + k) % 5 every thread goes through the five bodies from a different start, so
          // different fields are being changed at the same moment. Post 99 goes to the other
          // endpoint instead. Sending a post again does no harm, as it sets the same value.
          r = i == 99 ? c.Post("/api/smartclean", R"({"interval_hours": 7})")
                      : c.Post("/api/prefs", bodies[(t + k) % 5]);
        }
        if (r.status == 200) {
          ++ok;
        } else {
          // Records the failure and lets the thread carry on; a fatal assertion would only leave
          // the lambda.
          ADD_FAILURE() << r.status << " " << r.body;
        }
      }
    });
  }
  // All posts must be finished before the results are read and before the server goes away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 100);
  WebClient c(server);
  json p = Body(c.Get("/api/prefs"));
  // Each expected value differs from its default, so a change that was overwritten would show as
  // the default again.
  EXPECT_EQ(p["theme"], "light");
  EXPECT_EQ(p["lang"], "en");
  EXPECT_EQ(p["dev_mode"], true);
  EXPECT_EQ(p["perm_prompted"], true);
  EXPECT_EQ(p["excludes"], json::array({"/x"}));
  EXPECT_EQ(Body(c.Get("/api/smartclean"))["interval_hours"], 7);
}

TEST_F(PrefsRoutes, UnwritablePreferencesAnswer500AndKeepTheOldValues) {
  // A plain file where the preferences folder belongs: no write can succeed,
  // even as root.
  testing::WriteText(platform::AppDataDir(), "not a folder");
  WebServer server;
  WebClient c(server);
  // Reading still works and gives the defaults, as there is no file to load.
  const std::string before = c.Get("/api/prefs").body;
  const std::string smartBefore = c.Get("/api/smartclean").body;
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/api/prefs", R"({"theme": "light"})"},
      {"/api/smartclean", R"({"enabled": true})"},
  };
  for (const auto& k : cases) {
    auto r = c.Post(k.path, k.body);
    EXPECT_EQ(r.status, 500) << k.path;
    EXPECT_FALSE(r.body.empty());
  }
  // A failed save must not leave the new value in memory either, where the next read would report
  // it.
  EXPECT_EQ(c.Get("/api/prefs").body, before);
  EXPECT_EQ(c.Get("/api/smartclean").body, smartBefore);
}

TEST_F(PrefsRoutes, DesktopRequests) {
  // Succeeds without output; its call log shows what would have been opened.
  tools.Add("xdg-open");
  // No file manager answers on the session bus: the folder is opened.
  tools.Add("gdbus", "", 1);
  WebServer server;
  WebClient c(server);
  testing::WriteText(home / "file.txt", "x");
  struct Case {
    std::string method, path, body;
    int status;
    std::string answer;
    std::vector<std::string> opened;  // xdg-open's arguments, when it runs
  } cases[] = {
      {"GET",
       "/api/permissions/open?pane=apps",
       "",
       200,
       "{\n  \"opened\": true\n}\n",
       {"x-apple.systempreferences:com.apple.preference.security?Privacy_"
        "AppBundles"}},
      {"GET",
       "/api/permissions/open",
       "",
       200,
       "{\n  \"opened\": true\n}\n",
       {"x-apple.systempreferences:com.apple.preference.security?Privacy_"
        "AllFiles"}},
      {"GET",
       "/api/permissions/open?pane=Apps",
       "",
       200,
       "{\n  \"opened\": true\n}\n",
       {"x-apple.systempreferences:com.apple.preference.security?Privacy_"
        "AllFiles"}},
      {"GET", "/api/reveal?path=file.txt", "", 400, "absolute path required\n", {}},
      {"GET", "/api/reveal", "", 400, "absolute path required\n", {}},
      {"GET", "/api/reveal?path=" + home / "missing", "", 404, "path not found\n", {}},
      {"GET",
       "/api/reveal?path=" + home / "file.txt",
       "",
       200,
       "{\n  \"revealed\": true\n}\n",
       {home.path()}},
      {"POST", "/api/open", "nope", 400, "body must be {\"url\":...}\n", {}},
      {"POST", "/api/open", "{}", 400, "body must be {\"url\":...}\n", {}},
      {"POST", "/api/open", R"({"url": 5})", 400, "body must be {\"url\":...}\n", {}},
      {"POST",
       "/api/open",
       R"({"url": "HTTPS://example.com"})",
       400,
       "only http/https URLs are allowed\n",
       {}},
      {"POST",
       "/api/open",
       R"({"url": "file:///etc/passwd"})",
       400,
       "only http/https URLs are allowed\n",
       {}},
      {"POST",
       "/api/open",
       R"({"url": "https://example.com/a?b=1"})",
       200,
       "{\n  \"opened\": true\n}\n",
       {"https://example.com/a?b=1"}},
      {"POST",
       "/api/open",
       R"({"url": "http://example.com"})",
       200,
       "{\n  \"opened\": true\n}\n",
       {"http://example.com"}},
  };
  // Length of the xdg-open log after the previous row. The log only grows, so each row is judged
  // by whether it added one call or none.
  size_t calls = 0;
  for (const auto& k : cases) {
    auto r = k.method == "GET" ? c.Get(k.path) : c.Post(k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.path << " " << k.body;
    EXPECT_EQ(r.body, k.answer) << k.path << " " << k.body;
    auto log = tools.Calls("xdg-open");
    if (k.opened.empty()) {
      EXPECT_EQ(log.size(), calls) << k.path << " " << k.body;
    } else {
      // Fatal, because log.back() below needs an entry to look at.
      ASSERT_EQ(log.size(), calls + 1) << k.path << " " << k.body;
      EXPECT_EQ(log.back(), k.opened);
    }
    // Taken from the log and not counted up, so one wrong row does not upset the rows after it.
    calls = log.size();
  }
  // A file manager that shows the item selected is asked first; the
  // address cannot end the literal it is carried in.
  tools.Add("gdbus", "()");
  // The quote and the bracket in this name would close the list literal below if they were passed
  // on as they are.
  testing::WriteText(home / "it's a file'].txt", "x");
  auto shown = c.Get("/api/reveal?path=" + util::PercentEncodePath(home / "it's a file'].txt"));
  EXPECT_EQ(shown.status, 200);
  auto dbus = tools.Calls("gdbus");
  ASSERT_FALSE(dbus.empty());
  EXPECT_EQ(dbus.back(), platform::RevealCall(home / "it's a file'].txt"));
  // The file address is percent-encoded inside the quoted list: the quote becomes %27, the space
  // %20 and the bracket %5D. at() throws if the call has fewer arguments.
  EXPECT_EQ(dbus.back().at(10), "['file://" + home.path() + "/it%27s%20a%20file%27%5D.txt']");
  // Once the file manager has answered, the folder is not opened as well.
  EXPECT_EQ(tools.Calls("xdg-open").size(), calls);
  // Fails again, so that the reveal request below falls through to xdg-open and meets its error.
  tools.Add("gdbus", "", 1);

  // A failing tool answers 500 with its error.
  tools.Add("xdg-open", "", 3);
  // All three requests are made while the list is built, before the first answer is checked.
  for (auto r : {c.Get("/api/permissions/open"), c.Get("/api/reveal?path=" + home / "file.txt"),
                 c.Post("/api/open", R"({"url": "https://example.com"})")}) {
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "exit status 3\n");
  }
}

TEST_F(PrefsRoutes, SystemFigures) {
  WebServer server;
  WebClient c(server);
  struct statvfs st {};
  ASSERT_EQ(statvfs(home.path().c_str(), &st), 0);
  // f_blocks counts units of f_frsize, not of f_bsize. Both are widened before multiplying:
  // 2,000,000 blocks of 4096 bytes are already 8,192,000,000, too much for 32 bits.
  const int64_t total = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);

  auto r = c.Get("/api/system");
  ASSERT_EQ(r.status, 200);
  json s = Body(r);
  std::vector<std::string> keys;
  // The JSON object keeps its keys sorted, so the expected list is alphabetical, and a member
  // added to the answer has to be added there too.
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"app_path", "available", "categories", "layout", "platform",
                                      "protected", "release", "total", "used", "version"}));
  // The system's own name and version, as its os-release or sw_vers gives it.
  EXPECT_EQ(s["release"], platform::SystemRelease());
  // The tests run with the Mac's places: every category of the Mac.
  EXPECT_EQ(s["layout"], "macOS");
  EXPECT_EQ(s["categories"].size(), 14u);
  EXPECT_EQ(s["categories"][13], "custom");
  struct utsname sys {};
  ASSERT_EQ(uname(&sys), 0);
  // uname calls the Mac's system "Darwin"; other systems keep the name uname gives.
  EXPECT_EQ(s["platform"],
            std::string(sys.sysname) == "Darwin" ? "macOS" : std::string(sys.sysname));
  EXPECT_EQ(s["total"], total);
  // Free space may change between two calls, so only the sum within one answer is compared with
  // the total.
  EXPECT_EQ(s["used"].get<int64_t>() + s["available"].get<int64_t>(), total);
  EXPECT_EQ(s["version"], "1.2.0");
  EXPECT_EQ(s["protected"], 46);
  EXPECT_EQ(s["app_path"], Body(c.Get("/api/prefs"))["app_path"]);
  const int64_t free = s["available"].get<int64_t>();

  // The override carries a time in milliseconds since the epoch; each one written here is stamped
  // with the present moment.
  auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Writes the override file directly, so the next request has to pick it up without a restart of
  // the server.
  auto writeOverride = [&](int64_t avail) {
    testing::WriteText(platform::SysAvailPath(), json{{"avail", avail}, {"ts", nowMs()}}.dump());
  };
  // Between the free figure and the total: taken.
  const int64_t between = free + (total - free) / 2;
  writeOverride(between);
  s = Body(c.Get("/api/system"));
  EXPECT_EQ(s["available"], between);
  EXPECT_EQ(s["used"], total - between);
  // Larger than the total: ignored.
  writeOverride(total + 1);
  s = Body(c.Get("/api/system"));
  // Only an upper bound is checked, because the real free figure may have moved since it was read
  // above.
  EXPECT_LT(s["available"].get<int64_t>(), total);
  EXPECT_NE(s["available"], total + 1);
}

// The two cloud requests go to TARVOLK_CLOUD_URL; every failure is an empty
// answer, and a failed update check says so in a header.
TEST_F(PrefsRoutes, DonationAndUpdateCheck) {
  testing::FakeService cloud;
  // Set before the server starts. The environment belongs to the whole process, so both variables
  // are removed again at the end.
  setenv("TARVOLK_CLOUD_URL", cloud.Base().c_str(), 1);
  setenv("TARVOLK_DONATE_URL", "https://give.example/tarvolk", 1);
  // serve sets what the fake service answers; both endpoints are then asked against that same
  // answer.
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string ads;
    std::string update;
    bool updateFailed;
  } cases[] = {
      {"manifest and unsigned record",
       [&] {
         // The label comes back with its angle brackets escaped, and the entry whose image is a
         // javascript: address is dropped. Version 9.0.0 is newer than the 1.2.0 that the system
         // endpoint reports, so "has_update": false means the record was turned down, not that
         // there was nothing newer.
         cloud.Json(
             R"j({"donate_qrs": [{"label": "<b>", "img": "https://i.example/a.png"},
                                       {"label": "x", "img": "javascript:alert(1)"}],
                        "version": "9.0.0", "notes": "n", "url": "https://u", "sig": ""})j");
       },
       "{\n  \"donate_qrs\": [\n    {\n      \"img\": "
       "\"https://i.example/a.png\",\n"
       "      \"label\": \"\\u003cb\\u003e\"\n    }\n  ],\n"
       "  \"donate_url\": \"https://give.example/tarvolk\"\n}\n",
       "{\n  \"has_update\": false\n}\n", true},
      {"service answering 404", [&] { cloud.Json("{}", 404); },
       "{\n  \"donate_qrs\": [],\n  \"donate_url\": "
       "\"https://give.example/tarvolk\"\n}\n",
       "{\n  \"has_update\": false\n}\n", true},
  };
  {
    // The inner block ends the server and its client before the variables are unset, so no server
    // thread can read the environment while it changes.
    WebServer server;
    WebClient c(server);
    for (const auto& k : cases) {
      k.serve();
      auto a = c.Get("/api/ads");
      EXPECT_EQ(a.status, 200) << k.name;
      EXPECT_EQ(a.body, k.ads) << k.name;
      auto u = c.Get("/api/update-check");
      EXPECT_EQ(u.status, 200) << k.name;
      EXPECT_EQ(u.body, k.update) << k.name;
      // The body is the same as for "no update", so only this header tells a failed check apart.
      EXPECT_EQ(u.header("X-Update-Check"), k.updateFailed ? "failed" : "") << k.name;
    }
  }
  unsetenv("TARVOLK_CLOUD_URL");
  unsetenv("TARVOLK_DONATE_URL");
}

TEST_F(PrefsRoutes, UninstallSelfOutsideABundle) {
  WebServer server;
  WebClient c(server);
  // The test program does not run from an .app bundle, so the request must be refused before
  // anything is prepared.
  auto r = c.Post("/api/uninstall-self", "");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "not running from an .app bundle\n");
  // The path in /tmp is shared, and a script may lie there from elsewhere. Only one that mentions
  // this test's own home counts as a failure, and the file is read only if it exists.
  EXPECT_FALSE(testing::PathExists("/tmp/tarvolk-uninstall.sh") &&
               testing::ReadText("/tmp/tarvolk-uninstall.sh").find(home.path()) !=
                   std::string::npos);
}

}  // namespace
}  // namespace tarvolk
