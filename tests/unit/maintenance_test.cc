#include "maintenance/maintenance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/fs.h"
#include "util/quote.h"

namespace tarvolk::maintenance {
namespace {

using testing::FakeTools;
using Calls = std::vector<std::vector<std::string>>;

// Spelled out as an absolute path because lsregister sits inside a framework, outside the folders
// normally on PATH.
const char* kLsregister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
    "Support/lsregister";

// An unknown name is recorded as a failure and yields an empty Task, so the calling test goes on
// instead of reading an empty optional. ASSERT_TRUE could not be used here, since it needs a
// function returning void.
Task Get(const std::string& name) {
  auto t = Find(name);
  EXPECT_TRUE(t.has_value()) << name;
  return t.value_or(Task{});
}

// Entries are compared by position, so adding, dropping or moving a task means changing this table
// in the same way.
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
  // Fatal on purpose: with more tasks than rows, the loop below would index past the end of the
  // table.
  ASSERT_EQ(tasks.size(), std::size(want));
  for (size_t i = 0; i < tasks.size(); i++) {
    EXPECT_EQ(tasks[i].Name, want[i].name);
    EXPECT_EQ(tasks[i].Sudo, want[i].sudo) << want[i].name;
    EXPECT_EQ(tasks[i].Commands, want[i].cmds) << want[i].name;
    EXPECT_EQ(tasks[i].Desc, want[i].desc) << want[i].name;
    // Goal only has to be non-empty here; two of the texts are pinned in full below.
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

// Lookup neither folds case nor trims blanks, and an empty name finds nothing. CmdLine puts blanks
// between arguments and " && " between commands, so a task with one command shows no joiner.
TEST(Maintenance, FindIsExactAndCmdLineJoins) {
  EXPECT_FALSE(Find("FLUSH-DNS").has_value());
  EXPECT_FALSE(Find("flush-dns ").has_value());
  EXPECT_FALSE(Find("").has_value());
  EXPECT_EQ(CmdLine(Get("flush-dns")), "dscacheutil -flushcache && killall -HUP mDNSResponder");
  EXPECT_EQ(CmdLine(Get("purge-memory")), "purge");
}

TEST(Maintenance, ListText) {
  std::string text = List();
  // rfind with position 0 can match only at the very start, which makes this a prefix test. The
  // names are padded so that the descriptions line up: flush-dns takes 9 characters plus 14
  // blanks, rebuild-spotlight 17 plus 6. A task that needs root gets " (sudo)" after its
  // description.
  EXPECT_EQ(text.rfind("Maintenance tasks:\n"
                       "  flush-dns              Flush the DNS resolver cache\n"
                       "    刷新 DNS 解析缓存：解决网页打不开、域名解析到旧地址等网络异常；"
                       "无副作用，可随时执行。\n"
                       "  rebuild-spotlight      Rebuild the Spotlight search index (sudo)\n",
                       0),
            0u)
      << text;
  // The newline directly after the description shows that a task without the sudo flag carries no
  // mark.
  EXPECT_NE(
      text.find("\n  reset-launchservices   Reset and rebuild the Launch Services database\n"),
      std::string::npos);
  // The list ends with exactly the last goal and one newline, with no blank line after it.
  EXPECT_TRUE(
      text.ends_with("  clean-homebrew         Clean Homebrew old versions and download "
                     "cache\n    清理 Homebrew 旧版本与下载缓存：释放 brew upgrade "
                     "遗留的旧版本包与 tarball 缓存，不影响已安装的当前版本。\n"));
}

// Root is passed in as an argument, so both outcomes can be tested whatever user runs the tests.
TEST(Maintenance, SudoTaskWithoutRootStartsNothing) {
  FakeTools tools;
  // Both programs exist, so an empty call list means they were not started, not that they could
  // not be found.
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
  // sudo covers just the command it stands before, not what follows &&, so the suggestion repeats
  // it for both commands.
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
  // As root the program is started itself, without sudo in front, and there is nothing left to
  // suggest. The newline that ends its output is trimmed.
  auto r = runAs(Get("run-periodic"), /*as_root=*/true);
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Output, "rotated logs");
  EXPECT_TRUE(r.Suggest.empty());
  EXPECT_EQ(tools.Calls("periodic"), (Calls{{"daily", "weekly", "monthly"}}));
}

TEST(Maintenance, FailingCommandDoesNotStopTheNext) {
  FakeTools tools;
  // The message goes to stderr to show that this stream ends up in Output too.
  tools.AddScript("dscacheutil", "echo 'cache busy' >&2\nexit 3");
  tools.Add("killall", "hup sent");
  // The namespace is needed: inside a test body plain Run would name the private member
  // ::testing::Test::Run.
  auto r = maintenance::Run(Get("flush-dns"));
  // One failure decides the status even though the later killall succeeds. Output keeps the order
  // of events: what dscacheutil printed, a line with its command and exit status 3, then what
  // killall printed.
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
  // Only the start and the words "not found" are fixed, leaving the rest of the error text free.
  // The absence of a newline shows that a program that could not start adds a single line.
  EXPECT_TRUE(r.Output.starts_with("brew cleanup failed: ")) << r.Output;
  EXPECT_NE(r.Output.find("not found"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find('\n'), std::string::npos) << r.Output;
}

TEST(Maintenance, ResultJSONLeavesOutEmptyFields) {
  // Empty output, empty suggest and a zero elapsed time are dropped, while name and status are
  // written. ordered_json keeps insertion order, so comparing the dump also fixes the order of the
  // keys.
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
  // Both commands travel in one "do shell script" request, so a single prompt covers the task.
  // That request is one argument after -e, and it must equal what privilegedScript returns for the
  // same task.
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
  // This osascript hands the command line to a shell and leaves the prompt text in
  // osascript.prompt, which is read at the end.
  testing::AddShellOsascript(tools);
  tools.AddScript("dscacheutil", "echo denied\nexit 1");
  tools.Add("killall");
  auto r = RunPrivileged(Get("flush-dns"));
  EXPECT_EQ(r.Status, "failed");
  // The exit status stands alone, without a command name as in a direct run, because the joined
  // line reports one status for the whole of it.
  EXPECT_EQ(r.Output, "denied\nexit status 1");
  EXPECT_EQ(tools.Calls("dscacheutil"), (Calls{{"-flushcache"}}));
  // A direct run would have gone on to killall after the failure; the privileged one does not.
  EXPECT_TRUE(tools.Calls("killall").empty());
  EXPECT_EQ(testing::ReadText(tools.dir() + "/osascript.prompt"),
            "Tarvolk 执行维护任务：Flush the DNS resolver cache");
}

// A cancelled prompt is told from a failure by the number -128, since the words around it change
// with the system language, as the second row shows. Cancelling keeps the message as it is; a
// failure adds the exit status on its own line, or has it as the whole output when nothing was
// printed.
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
  // Failing to start osascript counts as failed, not canceled, and the message names the program.
  FakeTools none;  // osascript missing
  auto r = RunPrivileged(Get("purge-memory"));
  EXPECT_EQ(r.Status, "failed");
  EXPECT_NE(r.Output.find("osascript"), std::string::npos) << r.Output;
}

// The first argument is the output and the second the error; -128 in either one is enough. The
// minus sign matters: a plain 128 in a block count or an exit status is not a cancellation.
TEST(Maintenance, DismissedDialogDetection) {
  EXPECT_TRUE(dismissed("execution error: User canceled. (-128)", "exit status 1"));
  EXPECT_TRUE(dismissed("", "osascript: -128"));
  EXPECT_FALSE(dismissed("wrote 128 blocks", "exit status 1"));
  EXPECT_FALSE(dismissed("", "exit status 128"));
}

// The leading colons pick the GoogleTest namespace, because plain testing means the project's own
// one here. A fixture object is made anew for each test, so the desktop base is set up afresh as
// well.
class LinuxMaintenance : public ::testing::Test, public testing::LinuxDesktop {};

TEST_F(LinuxMaintenance, EveryTaskRunsItsExactCommandLines) {
  FakeTools tools;
  // All three package managers are present, so the choice of apt-get below comes from the order of
  // preference.
  for (const char* tool : {"resolvectl", "fc-cache", "update-desktop-database",
                           "update-mime-database", "journalctl", "apt-get", "dnf", "pacman"}) {
    tools.AddScript(tool, "echo done");
  }
  // These folders must exist before Tasks() is called, or the refresh task would lack its two
  // commands. The mime task looks for the packages folder but passes its parent to the program.
  testing::MakeDir(h(".local/share/applications"));
  testing::MakeDir(h(".local/share/mime/packages"));
  struct {
    const char* name;
    bool sudo;
    Calls cmds;
  } want[] = {
      {"flush-dns", false, {{"resolvectl", "flush-caches"}}},
      {"rebuild-font-cache", false, {{"fc-cache", "-r"}}},
      {"refresh-app-databases",
       false,
       {{"update-desktop-database", h(".local/share/applications")},
        {"update-mime-database", h(".local/share/mime")}}},
      {"clear-thumbnails", false, {}},
      {"vacuum-user-journal", false, {{"journalctl", "--user", "--vacuum-time=2weeks"}}},
      {"vacuum-system-journal", true, {{"journalctl", "--vacuum-time=2weeks"}}},
      {"clean-package-cache", true, {{"apt-get", "clean"}}},
  };
  auto tasks = Tasks();
  ASSERT_EQ(tasks.size(), std::size(want));
  for (size_t i = 0; i < tasks.size(); i++) {
    const auto& t = tasks[i];
    SCOPED_TRACE(t.Name);
    EXPECT_EQ(t.Name, want[i].name);
    EXPECT_EQ(t.Sudo, want[i].sudo);
    EXPECT_EQ(t.Commands, want[i].cmds);
    EXPECT_EQ(t.Unavailable, "");
    EXPECT_FALSE(t.Desc.empty());
    EXPECT_FALSE(t.Goal.empty());
    // clear-thumbnails has no command line; it names the folder to empty in Clears instead, and
    // the other tasks leave that field empty.
    EXPECT_EQ(t.Clears, t.Name == "clear-thumbnails" ? h(".cache/thumbnails") : "");
    // The call counts further down follow from this loop: two runs for an ordinary task, one for a
    // task that needs root, whose first pass is refused.
    for (bool root : {false, true}) {
      auto r = runAs(t, root);
      if (t.Sudo && !root) {
        EXPECT_EQ(r.Status, "needs-sudo");
        // One prefix is enough because the tasks needing root here have a single command.
        EXPECT_EQ(r.Suggest, "sudo " + CmdLine(t));
      } else {
        EXPECT_EQ(r.Status, "ok") << r.Output;
      }
    }
  }
  // Each program was started with exactly its arguments: once per run
  // (the tasks needing rights only as root).
  EXPECT_EQ(tools.Calls("resolvectl"), (Calls{{"flush-caches"}, {"flush-caches"}}));
  EXPECT_EQ(tools.Calls("fc-cache"), (Calls{{"-r"}, {"-r"}}));
  EXPECT_EQ(tools.Calls("update-mime-database"),
            (Calls{{h(".local/share/mime")}, {h(".local/share/mime")}}));
  // The two user runs come first because the user journal task stands before the system one in the
  // catalogue.
  EXPECT_EQ(tools.Calls("journalctl"), (Calls{{"--user", "--vacuum-time=2weeks"},
                                              {"--user", "--vacuum-time=2weeks"},
                                              {"--vacuum-time=2weeks"}}));
  EXPECT_EQ(tools.Calls("apt-get"), (Calls{{"clean"}}));
  EXPECT_TRUE(tools.Calls("dnf").empty());
  EXPECT_TRUE(tools.Calls("pacman").empty());
  // No password prompt exists on Linux: the privileged way is the direct one.
  auto r = RunPrivileged(Get("vacuum-system-journal"));
  // RunPrivileged goes by the real user id, so the expected status depends on who runs the tests.
  EXPECT_EQ(r.Status, getuid() == 0 ? "ok" : "needs-sudo");
}

// pacman is added before dnf in the third case and dnf still wins, so the order is fixed by the
// catalogue. With none present the task stays listed, without commands and with a reason.
TEST_F(LinuxMaintenance, TheFirstPackageManagerFound) {
  struct {
    std::vector<const char*> present;
    Calls cmds;
    const char* unavailable;
  } cases[] = {
      {{"dnf"}, {{"dnf", "clean", "packages"}}, ""},
      {{"pacman"}, {{"pacman", "-Sc", "--noconfirm"}}, ""},
      {{"pacman", "dnf"}, {{"dnf", "clean", "packages"}}, ""},
      {{}, {}, "no package manager found (apt-get, dnf or pacman)"},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    testing::ScopedEnv path("PATH", tools.dir());  // no system folder: nothing real is found
    for (const char* tool : c.present) tools.AddScript(tool, "exit 0");
    // Looked up after the programs are in place, since PATH is searched when the catalogue is
    // built and not once for the whole process.
    auto t = Get("clean-package-cache");
    EXPECT_EQ(t.Commands, c.cmds);
    EXPECT_EQ(t.Unavailable, c.unavailable);
  }
}

TEST_F(LinuxMaintenance, AMissingToolOrNothingToActOnStartsNothing) {
  FakeTools tools;
  testing::ScopedEnv path("PATH", tools.dir());
  tools.AddScript("journalctl", "exit 0");
  // Present so that the refresh task's status comes from the missing folders, not from this
  // program being absent.
  tools.AddScript("update-desktop-database", "exit 0");
  struct {
    const char* name;
    std::string says;
  } cases[] = {
      {"flush-dns", "resolvectl is not installed (not found on PATH)"},
      {"rebuild-font-cache", "fc-cache is not installed (not found on PATH)"},
      {"refresh-app-databases", "nothing to refresh: neither " + h(".local/share/applications") +
                                    " nor " + h(".local/share/mime/packages") + " exists"},
      {"vacuum-user-journal", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runAs(Get(c.name), true);
    // An empty text marks the case expected to succeed; its script prints nothing, so the same
    // value also serves as the expected output.
    EXPECT_EQ(r.Status, c.says.empty() ? "ok" : "unavailable");
    EXPECT_EQ(r.Output, c.says);
  }
  // A task run without rights but with its tool missing says the latter.
  tools.AddScript("resolvectl", "exit 0");
  EXPECT_EQ(runAs(Get("clean-package-cache"), false).Status, "unavailable");
  // A fresh lookup is what notices the resolvectl script just added.
  EXPECT_EQ(runAs(Get("flush-dns"), false).Status, "ok");
  // Only the folder that exists is refreshed.
  testing::MakeDir(h(".local/share/applications"));
  EXPECT_EQ(Get("refresh-app-databases").Commands,
            (Calls{{"update-desktop-database", h(".local/share/applications")}}));
  // No elapsed_ms appears, as nothing was started. The x delimiter is needed because the text
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  nlohmann::ordered_json j = runAs(Get("rebuild-font-cache"), false);
  EXPECT_EQ(j.dump(), R"x({"name":"rebuild-font-cache","status":"unavailable","output":)x"
                      R"x("fc-cache is not installed (not found on PATH)"})x");
}

TEST_F(LinuxMaintenance, ThumbnailsGoThroughTheExecutorIntoTheQuarantine) {
  testing::WriteFile(h(".cache/thumbnails/normal/a.png"), 100);
  testing::WriteFile(h(".cache/thumbnails/large/b.png"), 200);
  testing::WriteFile(h(".cache/thumbnails/fail/gnome-thumbnail-factory/c.png"), 50);
  testing::WriteFile(h(".cache/other/keep"), 10);
  testing::WriteFile(h("Documents/doc.txt"), 10);
  testing::Symlink(h("Documents"), h(".cache/thumbnails/x-large"));  // removed as a link
  auto r = maintenance::Run(Get("clear-thumbnails"));
  EXPECT_EQ(r.Status, "ok") << r.Output;
  // Entries directly inside the thumbnails folder are counted, not the files below them: normal,
  // large, fail and the x-large link make 4. The size that follows is left unchecked.
  EXPECT_TRUE(r.Output.starts_with("removed 4 items, ")) << r.Output;
  // Into the desktop's Trash, each with its .trashinfo.
  EXPECT_NE(r.Output.find(" freed (0 failed, 0 skipped by safety net)\nquarantine: " +
                          h(".local/share/Trash") + "\n"),
            std::string::npos)
      << r.Output;
  // The folder moves as a whole under its own name, with the matching record in info.
  EXPECT_TRUE(testing::PathExists(h(".local/share/Trash/files/normal"))) << r.Output;
  EXPECT_TRUE(testing::PathExists(h(".local/share/Trash/info/normal.trashinfo"))) << r.Output;
  EXPECT_NE(r.Output.find("\nundo: tarvolk restore "), std::string::npos) << r.Output;
  auto left = util::ListDir(h(".cache/thumbnails"));
  ASSERT_TRUE(left.has_value());
  // The thumbnails folder itself stays, emptied.
  EXPECT_TRUE(left->empty());
  EXPECT_TRUE(testing::PathExists(h(".cache/other/keep")));
  EXPECT_TRUE(testing::PathExists(h("Documents/doc.txt")));

  // A second run finds an empty folder, which is a success with its own message and no quarantine
  // lines.
  r = maintenance::Run(Get("clear-thumbnails"));
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Output, "nothing to clear in " + h(".cache/thumbnails"));

  // A thumbnails folder that is a link leads elsewhere: nothing is listed
  // through it, nothing removed.
  ASSERT_EQ(rmdir(h(".cache/thumbnails").c_str()), 0);
  testing::Symlink(h("Documents"), h(".cache/thumbnails"));
  r = maintenance::Run(Get("clear-thumbnails"));
  EXPECT_EQ(r.Status, "failed");
  EXPECT_EQ(r.Output, h(".cache/thumbnails") + " is a link: nothing cleared");
  EXPECT_TRUE(testing::PathExists(h("Documents/doc.txt")));
}

}  // namespace
}  // namespace tarvolk::maintenance
