#include "maintenance/maintenance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/quote.h"

namespace tarvolk::maintenance {
namespace {

using testing::FakeTools;
using Calls = std::vector<std::vector<std::string>>;

const char* kLsregister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
    "Support/lsregister";

Task Get(const std::string& name) {
  auto t = Find(name);
  EXPECT_TRUE(t.has_value()) << name;
  return t.value_or(Task{});
}

TEST(Maintenance, CatalogueInOrderWithExactCommands) {
  struct {
    const char* name;
    bool sudo;
    std::vector<std::vector<std::string>> cmds;
    const char* desc;
  } want[] = {
      {"flush-dns",
       false,
       {{"dscacheutil", "-flushcache"}, {"killall", "-HUP", "mDNSResponder"}},
       "Flush the DNS resolver cache"},
      {"rebuild-spotlight", true, {{"mdutil", "-E", "/"}}, "Rebuild the Spotlight search index"},
      {"purge-memory", true, {{"purge"}}, "Purge inactive RAM (force disk cache flush)"},
      {"reset-launchservices",
       false,
       {{kLsregister, "-kill", "-r", "-domain", "local", "-domain", "system", "-domain", "user"}},
       "Reset and rebuild the Launch Services database"},
      {"run-periodic",
       true,
       {{"periodic", "daily", "weekly", "monthly"}},
       "Run the daily/weekly/monthly maintenance scripts"},
      {"verify-disk",
       false,
       {{"diskutil", "verifyVolume", "/"}},
       "Verify the boot volume (read-only check)"},
      {"clean-homebrew",
       false,
       {{"brew", "cleanup"}},
       "Clean Homebrew old versions and download cache"},
  };
  auto tasks = Tasks();
  ASSERT_EQ(tasks.size(), std::size(want));
  for (size_t i = 0; i < tasks.size(); i++) {
    EXPECT_EQ(tasks[i].Name, want[i].name);
    EXPECT_EQ(tasks[i].Sudo, want[i].sudo) << want[i].name;
    EXPECT_EQ(tasks[i].Commands, want[i].cmds) << want[i].name;
    EXPECT_EQ(tasks[i].Desc, want[i].desc) << want[i].name;
    EXPECT_FALSE(tasks[i].Goal.empty()) << want[i].name;
  }
  EXPECT_EQ(
      Get("flush-dns").Goal,
      "刷新 DNS 解析缓存：解决网页打不开、域名解析到旧地址等网络异常；无副作用，可随时执行。");
  EXPECT_EQ(Get("clean-homebrew").Goal,
            "清理 Homebrew 旧版本与下载缓存：释放 brew upgrade 遗留的旧版本包与 tarball "
            "缓存，不影响已安装的当前版本。");
  // A caller's copy is its own.
  tasks[0].Name = "changed";
  EXPECT_EQ(Tasks()[0].Name, "flush-dns");
}

TEST(Maintenance, FindIsExactAndCmdLineJoins) {
  EXPECT_FALSE(Find("FLUSH-DNS").has_value());
  EXPECT_FALSE(Find("flush-dns ").has_value());
  EXPECT_FALSE(Find("").has_value());
  EXPECT_EQ(CmdLine(Get("flush-dns")), "dscacheutil -flushcache && killall -HUP mDNSResponder");
  EXPECT_EQ(CmdLine(Get("purge-memory")), "purge");
}

TEST(Maintenance, ListText) {
  std::string text = List();
  EXPECT_EQ(text.rfind("Maintenance tasks:\n"
                       "  flush-dns              Flush the DNS resolver cache\n"
                       "    刷新 DNS 解析缓存：解决网页打不开、域名解析到旧地址等网络异常；"
                       "无副作用，可随时执行。\n"
                       "  rebuild-spotlight      Rebuild the Spotlight search index (sudo)\n",
                       0),
            0u)
      << text;
  EXPECT_NE(
      text.find("\n  reset-launchservices   Reset and rebuild the Launch Services database\n"),
      std::string::npos);
  EXPECT_TRUE(
      text.ends_with("  clean-homebrew         Clean Homebrew old versions and download "
                     "cache\n    清理 Homebrew 旧版本与下载缓存：释放 brew upgrade "
                     "遗留的旧版本包与 tarball 缓存，不影响已安装的当前版本。\n"));
}

TEST(Maintenance, SudoTaskWithoutRootStartsNothing) {
  FakeTools tools;
  tools.Add("mdutil");
  tools.Add("periodic");
  auto r = runAs(Get("rebuild-spotlight"), /*as_root=*/false);
  EXPECT_EQ(r.Name, "rebuild-spotlight");
  EXPECT_EQ(r.Status, "needs-sudo");
  EXPECT_EQ(r.Output, "needs root; run manually: sudo mdutil -E /");
  EXPECT_EQ(r.Suggest, "sudo mdutil -E /");
  EXPECT_TRUE(tools.Calls("mdutil").empty());

  // Several commands: one line each and one suggestion joining them.
  Task two{"two", "", "", true, {{"periodic", "daily"}, {"mdutil", "-E", "/"}}};
  r = runAs(two, false);
  EXPECT_EQ(r.Output,
            "needs root; run manually: sudo periodic daily\n"
            "needs root; run manually: sudo mdutil -E /");
  EXPECT_EQ(r.Suggest, "sudo periodic daily && sudo mdutil -E /");
  EXPECT_TRUE(tools.Calls("periodic").empty());
}

TEST(Maintenance, SudoTaskAsRootRunsDirectly) {
  FakeTools tools;
  tools.Add("periodic", "rotated logs\n");
  auto r = runAs(Get("run-periodic"), /*as_root=*/true);
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Output, "rotated logs");
  EXPECT_TRUE(r.Suggest.empty());
  EXPECT_EQ(tools.Calls("periodic"), (Calls{{"daily", "weekly", "monthly"}}));
}

TEST(Maintenance, FailingCommandDoesNotStopTheNext) {
  FakeTools tools;
  tools.AddScript("dscacheutil", "echo 'cache busy' >&2\nexit 3");
  tools.Add("killall", "hup sent");
  auto r = maintenance::Run(Get("flush-dns"));
  EXPECT_EQ(r.Status, "failed");
  EXPECT_EQ(r.Output,
            "cache busy\n"
            "dscacheutil -flushcache failed: exit status 3\n"
            "hup sent");
  EXPECT_EQ(tools.Calls("dscacheutil"), (Calls{{"-flushcache"}}));
  EXPECT_EQ(tools.Calls("killall"), (Calls{{"-HUP", "mDNSResponder"}}));
}

TEST(Maintenance, MissingProgramIsAFailureLine) {
  FakeTools tools;  // no brew anywhere on PATH
  auto r = maintenance::Run(Get("clean-homebrew"));
  EXPECT_EQ(r.Status, "failed");
  EXPECT_TRUE(r.Output.starts_with("brew cleanup failed: ")) << r.Output;
  EXPECT_NE(r.Output.find("not found"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find('\n'), std::string::npos) << r.Output;
}

TEST(Maintenance, ResultJSONLeavesOutEmptyFields) {
  nlohmann::ordered_json j = Result{"purge-memory", "ok", "", "", 0};
  EXPECT_EQ(j.dump(), R"({"name":"purge-memory","status":"ok"})");
  j = Result{"purge-memory", "needs-sudo", "o", "sudo purge", 12};
  EXPECT_EQ(
      j.dump(),
      R"({"name":"purge-memory","status":"needs-sudo","output":"o","suggest":"sudo purge","elapsed_ms":12})");
}

TEST(Maintenance, PrivilegedRunIsOneShellLineBehindThePrompt) {
  FakeTools tools;
  tools.Add("osascript", "flushed\n");
  auto r = RunPrivileged(Get("flush-dns"));
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Output, "flushed");
  std::string want =
      "do shell script \"dscacheutil -flushcache && killall -HUP mDNSResponder\" with "
      "administrator privileges with prompt \"Tarvolk 执行维护任务：Flush the DNS resolver cache\"";
  EXPECT_EQ(tools.Calls("osascript"), (Calls{{"-e", want}}));
  EXPECT_EQ(privilegedScript(Get("flush-dns")), want);
}

TEST(Maintenance, PrivilegedRunStopsAtTheFirstFailure) {
  // The request really reaches a shell: the && line stops at dscacheutil.
  FakeTools tools;
  testing::AddShellOsascript(tools);
  tools.AddScript("dscacheutil", "echo denied\nexit 1");
  tools.Add("killall");
  auto r = RunPrivileged(Get("flush-dns"));
  EXPECT_EQ(r.Status, "failed");
  EXPECT_EQ(r.Output, "denied\nexit status 1");
  EXPECT_EQ(tools.Calls("dscacheutil"), (Calls{{"-flushcache"}}));
  EXPECT_TRUE(tools.Calls("killall").empty());
  EXPECT_EQ(testing::ReadText(tools.dir() + "/osascript.prompt"),
            "Tarvolk 执行维护任务：Flush the DNS resolver cache");
}

TEST(Maintenance, PrivilegedOutcomes) {
  struct {
    const char* script;
    const char* status;
    const char* output;
  } cases[] = {
      {"echo '0:42: execution error: User canceled. (-128)' >&2; exit 1", "canceled",
       "0:42: execution error: User canceled. (-128)"},
      {"echo '0:42: execution error: 用户已取消。 (-128)' >&2; exit 1", "canceled",
       "0:42: execution error: 用户已取消。 (-128)"},
      {"echo 'mdutil: no index' >&2; exit 1", "failed", "mdutil: no index\nexit status 1"},
      {"exit 4", "failed", "exit status 4"},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.AddScript("osascript", c.script);
    auto r = RunPrivileged(Get("rebuild-spotlight"));
    EXPECT_EQ(r.Status, c.status) << c.script;
    EXPECT_EQ(r.Output, c.output) << c.script;
  }
  FakeTools none;  // osascript missing
  auto r = RunPrivileged(Get("purge-memory"));
  EXPECT_EQ(r.Status, "failed");
  EXPECT_NE(r.Output.find("osascript"), std::string::npos) << r.Output;
}

TEST(Maintenance, DismissedDialogDetection) {
  EXPECT_TRUE(dismissed("execution error: User canceled. (-128)", "exit status 1"));
  EXPECT_TRUE(dismissed("", "osascript: -128"));
  EXPECT_FALSE(dismissed("wrote 128 blocks", "exit status 1"));
  EXPECT_FALSE(dismissed("", "exit status 128"));
}

}  // namespace
}  // namespace tarvolk::maintenance
