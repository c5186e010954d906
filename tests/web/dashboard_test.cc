// The dashboard command end to end: the banner and its keyed address, the
// key file, loopback only, a taken port, flag errors, and --open starting
// the browser on the keyed address once the server is up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include "support/support.h"
#include "support/web.h"
#include "util/strings.h"
#include "web/token.h"

namespace tarvolk::testing {
namespace {

// The two lines the command prints: the banner, then the keyed address.
std::string Banner(const std::string& port, const std::string& key) {
  return "tarvolk dashboard → http://127.0.0.1:" + port + " (Ctrl-C to stop)\n" +
         "open http://127.0.0.1:" + port + "/?token=" + key + "\n";
}

TEST(Dashboard, ServesOnTheLoopbackAddressOnly) {
  TempHome home;
  FakeTools tools;
  int port = FreePort();
  std::string p = std::to_string(port);
  Background dash({"dashboard", "--port", p});
  const std::string key = WaitForKey(dash);
  ASSERT_EQ(key.size(), 64u) << dash.out() << dash.err();
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(dash.out(), Banner(p, key));
  WebClient client(port, key);
  ASSERT_TRUE(WaitUntil([&] { return client.Get("/").status == 200; }));
  // Bound to 127.0.0.1 itself: another loopback address is refused.
  httplib::Client other("127.0.0.2", port);
  other.set_connection_timeout(2, 0);
  EXPECT_FALSE(other.Get("/"));
}

TEST(Dashboard, ATakenPortEndsWithStatus1AndOpensNothing) {
  TempHome home;
  FakeTools tools;
  tools.Add("xdg-open");
  tools.Add("open");
  int port = FreePort();
  std::string p = std::to_string(port);
  // The holder is another dashboard: the port must not be shared with it.
  Background holder({"dashboard", "--port", p});
  const std::string key = WaitForKey(holder);
  WebClient client(port, key);
  ASSERT_TRUE(WaitUntil([&] { return client.Get("/").status == 200; })) << holder.err();

  Background second({"dashboard", "--port", p, "--open"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.err(), "listen tcp 127.0.0.1:" + p + ": bind: address already in use\n");
  EXPECT_EQ(second.out(), Banner(p, key));
  EXPECT_TRUE(tools.Calls("xdg-open").empty());
  EXPECT_TRUE(tools.Calls("open").empty());
}

TEST(Dashboard, FlagErrorsEndWithStatus2) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"dashboard", "--port", "abc"}, {"dashboard", "--nope"}, {"dashboard", "--port"}}) {
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_NE(r.err.find("Usage of dashboard:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Dashboard, OpenStartsTheBrowserOnceTheServerAnswersAndDoesNotWait) {
  TempHome home;
  FakeTools tools;
  std::string status_file = tools.dir() + "/status";
  std::string pid_file = tools.dir() + "/pid";
  // The "browser" loads the address (following the redirect with the
  // cookie it sets), records the status it got, and then stays, as
  // xdg-open can for the browser's lifetime.
  std::string browser = "echo $$ > '" + pid_file + "'\n" +
                        "curl -s -L -b '' -o /dev/null -w '%{http_code}' \"$1\" > '" + status_file +
                        ".tmp'\nmv '" + status_file + ".tmp' '" + status_file + "'\nexec sleep 30";
  tools.AddScript("xdg-open", browser);
  tools.AddScript("open", browser);
  int port = FreePort();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  Background dash({"dashboard", "--port", std::to_string(port), "--open"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(status_file); }, 20)) << dash.err();
  EXPECT_EQ(ReadText(status_file), "200");
  const std::string key = WaitForKey(dash);
  const char* tool = "xdg-open";
#ifdef __APPLE__
  tool = "open";
#endif
  EXPECT_EQ(tools.Calls(tool), (std::vector<std::vector<std::string>>{{url + "/?token=" + key}}));
  // The browser is still there; the server goes on answering.
  WebClient client(port, key);
  EXPECT_EQ(client.Get("/").status, 200);
  auto pid = std::stoi(ReadText(pid_file));
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
}

// The key lives in a file only the user may read, and is kept across starts
// (an open page and the printed address stay valid); an unsound file is
// replaced by a new key.
TEST(Dashboard, TheKeyFileIsTheUsersAloneAndKeptAcrossStarts) {
  TempHome home;
  FakeTools tools;
  const std::string file = web::tokenPath();
  auto start = [&] {
    int port = FreePort();
    Background dash({"dashboard", "--port", std::to_string(port)});
    std::string key = WaitForKey(dash);
    WebClient client(port, key);
    EXPECT_TRUE(WaitUntil([&] { return client.Get("/").status == 200; })) << dash.err();
    return key;
  };
  const std::string first = start();
  ASSERT_EQ(first.size(), 64u);
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadText(file), first + "\n");
  EXPECT_EQ(start(), first);

  // Readable by others: no longer a secret, so replaced.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const std::string second = start();
  EXPECT_NE(second, first);
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link planted at the name is not followed: its target stays as it was.
  TempDir other;
  WriteText(other / "target", first + "\n");
  ASSERT_EQ(unlink(file.c_str()), 0);
  Symlink(other / "target", file);
  const std::string third = start();
  EXPECT_NE(third, first);
  EXPECT_EQ(ReadText(other / "target"), first + "\n");
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The first load through the printed address trades the key for a cookie
// and lands on the page without the key in its address; without the key
// the page and every API route answer 403 with what to do.
TEST(Dashboard, ThePrintedAddressSetsTheCookieAndLeavesNoKeyInTheAddress) {
  TempHome home;
  FakeTools tools;
  int port = FreePort();
  const std::string p = std::to_string(port);
  Background dash({"dashboard", "--port", p});
  const std::string key = WaitForKey(dash);
  WebClient bare(port);
  ASSERT_TRUE(WaitUntil([&] { return bare.Get("/").status == 403; })) << dash.err();
  auto refused = bare.Get("/");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(refused.body.find("tarvolk dashboard --open"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find(key), std::string::npos);

  const httplib::Headers typed = {{"Host", "127.0.0.1:" + p}, {"Sec-Fetch-Site", "none"}};
  auto first = bare.Send("GET", "/?token=" + key + "&lang=en", typed);
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.header("Location"), "/?lang=en");
  EXPECT_EQ(first.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(first.header("Cache-Control"), "no-store");
  const std::string cookie = first.header("Set-Cookie");
  EXPECT_EQ(cookie, "tarvolk-" + p + "=" + key + "; Path=/; HttpOnly; SameSite=Strict");
  for (const auto& [name, value] : first.headers) {
    if (name != "Set-Cookie") {
      EXPECT_EQ(value.find(key), std::string::npos) << name;
    }
  }
  EXPECT_EQ(first.body.find(key), std::string::npos);

  httplib::Headers withCookie = typed;
  withCookie.emplace("Cookie", cookie.substr(0, cookie.find(';')));
  auto page = bare.Send("GET", "/?lang=en", withCookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find(key), std::string::npos);
  EXPECT_EQ(bare.Send("GET", "/api/prefs", withCookie).status, 200);

  // A wrong or doubled key trades nothing.
  for (const std::string& q :
       std::vector<std::string>{"/?token=" + std::string(64, '0'), "/?token=" + key + "x",
                                "/?token=", "/?token=" + std::string(64, '0') + "&token=" + key}) {
    auto r = bare.Send("GET", q, typed);
    EXPECT_EQ(r.status, 403) << q;
    EXPECT_EQ(r.header("Set-Cookie"), "") << q;
  }
  // The key only opens the page: in the address of an API call it is no key.
  EXPECT_EQ(bare.Send("GET", "/api/prefs?token=" + key, typed).status, 403);
  // Another dashboard's cookie name does not count.
  httplib::Headers otherPort = typed;
  otherPort.emplace("Cookie", "tarvolk-1=" + key);
  EXPECT_EQ(bare.Send("GET", "/api/prefs", otherPort).status, 403);
}

}  // namespace
}  // namespace tarvolk::testing
