// The dashboard command end to end: the banner, loopback only, a taken
// port, flag errors, and --open starting the browser once the server is up.
#include <gtest/gtest.h>

#include <csignal>

#include "support/support.h"
#include "support/web.h"

namespace tarvolk::testing {
namespace {

TEST(Dashboard, ServesOnTheLoopbackAddressOnly) {
  TempHome home;
  FakeTools tools;
  int port = FreePort();
  std::string p = std::to_string(port);
  Background dash({"dashboard", "--port", p});
  ASSERT_TRUE(dash.WaitForOutput("\n")) << dash.err();
  EXPECT_EQ(dash.out(), "tarvolk dashboard → http://127.0.0.1:" + p + " (Ctrl-C to stop)\n");
  WebClient client(port);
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
  WebClient client(port);
  ASSERT_TRUE(WaitUntil([&] { return client.Get("/").status == 200; })) << holder.err();

  Background second({"dashboard", "--port", p, "--open"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.err(), "listen tcp 127.0.0.1:" + p + ": bind: address already in use\n");
  EXPECT_EQ(second.out(), "tarvolk dashboard → http://127.0.0.1:" + p + " (Ctrl-C to stop)\n");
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
  // The "browser" loads the address, records the status it got, and then
  // stays, as xdg-open can for the browser's lifetime.
  std::string browser = "echo $$ > '" + pid_file + "'\n" +
                        "curl -s -o /dev/null -w '%{http_code}' \"$1\" > '" + status_file +
                        ".tmp'\nmv '" + status_file + ".tmp' '" + status_file + "'\nexec sleep 30";
  tools.AddScript("xdg-open", browser);
  tools.AddScript("open", browser);
  int port = FreePort();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  Background dash({"dashboard", "--port", std::to_string(port), "--open"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(status_file); }, 20)) << dash.err();
  EXPECT_EQ(ReadText(status_file), "200");
  const char* tool = "xdg-open";
#ifdef __APPLE__
  tool = "open";
#endif
  EXPECT_EQ(tools.Calls(tool), (std::vector<std::vector<std::string>>{{url}}));
  // The browser is still there; the server goes on answering.
  WebClient client(port);
  EXPECT_EQ(client.Get("/").status, 200);
  auto pid = std::stoi(ReadText(pid_file));
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace tarvolk::testing
