// End-to-end: `tarvolk maintenance` with fake macOS tools on PATH.
#include "maintenance/maintenance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "support/support.h"
#include "util/exec.h"

namespace tarvolk::testing {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Runs the maintenance command with fake tools on PATH and compares the report with the arguments
// each tool recorded. Tools are added before the run, and each test or table row has its own set,
// so calls never mix. The tests for the task that needs root depend on the user who runs them: one
// takes either path, the other is skipped without root. The last desktop test selects the Linux
// catalogue through the environment. This path is absolute, so no fake on PATH can take its place,
// and the default run expects its task to fail.
const std::string kLsregister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
    "Support/lsregister";

TEST(MaintenanceCommand, DefaultRunsTheTasksWithoutSudoInOrder) {
  FakeTools tools;
  tools.Add("dscacheutil");
  // A failing tool whose message goes to standard error: the report must show that message, mark
  // the task as failed and carry on with the next one.
  tools.AddScript("killall", "echo 'No matching processes' >&2; exit 1");
  tools.Add("diskutil", "Started file system verification on disk3s1\nFinished\n");
  tools.Add("brew", "Removing: /opt/homebrew/Cellar/x/1.0\n");
  // This tool and the two after it must not be started by default. They are added so that the
  // empty call lists at the end mean something.
  tools.Add("mdutil");
  tools.Add("purge");
  tools.Add("periodic");
  auto r = RunTarvolk({"maintenance"});
  // Failed tasks do not change the exit status; they show only as status lines in the report.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string lsline = kLsregister + " -kill -r -domain local -domain system -domain user";
  // Stops in the middle of the error line, because the system's reason for not starting the
  // program is not fixed here. The expected tail picks up at the end of that same line.
  std::string want_head =
      "== flush-dns: Flush the DNS resolver cache ==\n"
      "  No matching processes\n"
      "  killall -HUP mDNSResponder failed: exit status 1\n"
      "  status: failed\n"
      "== reset-launchservices: Reset and rebuild the Launch Services database ==\n"
      "  " +
      lsline + " failed: exec: \"" + kLsregister + "\": ";
  EXPECT_EQ(r.out.substr(0, want_head.size()), want_head) << r.out;
  std::string want_tail =
      "\n  status: failed\n"
      "== verify-disk: Verify the boot volume (read-only check) ==\n"
      "  Started file system verification on disk3s1\n"
      "  Finished\n"
      "== clean-homebrew: Clean Homebrew old versions and download cache ==\n"
      "  Removing: /opt/homebrew/Cellar/x/1.0\n";
  EXPECT_TRUE(r.out.ends_with(want_tail)) << r.out;
  // The flush-dns task uses both dscacheutil and killall, and the failure of killall alone is
  // enough to mark it as failed.
  EXPECT_EQ(tools.Calls("dscacheutil"), (Calls{{"-flushcache"}}));
  EXPECT_EQ(tools.Calls("killall"), (Calls{{"-HUP", "mDNSResponder"}}));
  EXPECT_EQ(tools.Calls("diskutil"), (Calls{{"verifyVolume", "/"}}));
  EXPECT_EQ(tools.Calls("brew"), (Calls{{"cleanup"}}));
  EXPECT_TRUE(tools.Calls("mdutil").empty());
  EXPECT_TRUE(tools.Calls("purge").empty());
  EXPECT_TRUE(tools.Calls("periodic").empty());
}

TEST(MaintenanceCommand, SudoTaskAsAnOrdinaryUserOnlySuggests) {
  FakeTools tools;
  tools.Add("purge");
  // Not having the rights is no error: the report names the command to run by hand and the exit
  // status stays 0.
  const std::string want =
      "== purge-memory: Purge inactive RAM (force disk cache flush) (needs sudo) ==\n"
      "  needs root; run manually: sudo purge\n"
      "  status: needs-sudo\n"
      "  run manually:\n"
      "    sudo purge\n";
  if (geteuid() != 0) {
    auto r = RunTarvolk({"maintenance", "--tasks", "purge-memory"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
  } else {
    // Root runs the task itself; drop to an ordinary user to see the other
    // path. It keeps the right to read and search every folder, so it can
    // load the executable where only root may enter / or /usr.
    auto r = util::Exec("setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups",
                         "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search",
                         TARVOLK_BINARY, "maintenance", "--tasks", "purge-memory"},
                        util::ExecOptions{.merge_stderr = true, .timeout_ms = 0, .trim = false});
    // setpriv may not be installed, and without it this path cannot be reached as root, so the
    // test is skipped.
    if (r.error.find("not found") != std::string::npos) GTEST_SKIP() << "no setpriv";
    EXPECT_TRUE(r.ok()) << r.error << r.output;
    EXPECT_EQ(r.output, want);
  }
  // Holds for both branches: the tool is on PATH, yet it is only suggested.
  EXPECT_TRUE(tools.Calls("purge").empty());
}

TEST(MaintenanceCommand, SudoTaskAsRootRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  FakeTools tools;
  tools.Add("purge", "purged\n");
  auto r = RunTarvolk({"maintenance", "--tasks", "purge-memory"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "== purge-memory: Purge inactive RAM (force disk cache flush) (needs sudo) ==\n"
            "  purged\n");
  // One call without arguments. The outer list holds a single empty entry, whereas an empty outer
  // list would mean that the tool never ran. Root calls purge directly, not through sudo.
  EXPECT_EQ(tools.Calls("purge"), (Calls{{}}));
}

TEST(MaintenanceCommand, UnknownTaskRunsNothing) {
  // The rows show how names are read: spaces around them are dropped, letter case counts, a
  // trailing comma adds an empty name, and quotes are escaped in the message.
  struct {
    const char* tasks;
    const char* err;
  } cases[] = {
      {"flush-dns,bogus", "unknown task \"bogus\" — use --list\n"},
      {"flush-dns, Flush-DNS", "unknown task \"Flush-DNS\" — use --list\n"},
      {"flush-dns,", "unknown task \"\" — use --list\n"},
      {"say \"hi\"", "unknown task \"say \\\"hi\\\"\" — use --list\n"},
  };
  // The first three lists begin with the valid flush-dns, but its tool records no call. All names
  // must therefore be checked before the first task starts.
  for (const auto& c : cases) {
    FakeTools tools;
    tools.Add("dscacheutil");
    tools.Add("killall");
    auto r = RunTarvolk({"maintenance", "--tasks", c.tasks});
    EXPECT_EQ(r.status, 2) << c.tasks;
    EXPECT_EQ(r.out, "") << c.tasks;
    EXPECT_EQ(r.err, c.err) << c.tasks;
    EXPECT_TRUE(tools.Calls("dscacheutil").empty()) << c.tasks;
  }
}

TEST(MaintenanceCommand, RepeatedNamesRunAgainInTheGivenOrder) {
  FakeTools tools;
  tools.Add("brew", "cleaned\n");
  tools.Add("diskutil", "ok\n");
  // The space around the first name is trimmed. The repeated name is not merged, so brew runs once
  // before and once after diskutil.
  auto r = RunTarvolk({"maintenance", "--tasks", " clean-homebrew ,verify-disk,clean-homebrew"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "== clean-homebrew: Clean Homebrew old versions and download cache ==\n"
            "  cleaned\n"
            "== verify-disk: Verify the boot volume (read-only check) ==\n"
            "  ok\n"
            "== clean-homebrew: Clean Homebrew old versions and download cache ==\n"
            "  cleaned\n");
  EXPECT_EQ(tools.Calls("brew"), (Calls{{"cleanup"}, {"cleanup"}}));
}

TEST(MaintenanceCommand, ListPrintsOnlyTheCatalogue) {
  FakeTools tools;
  tools.Add("dscacheutil");
  // With --list the named task is not run, even though --tasks selects it.
  auto r = RunTarvolk({"maintenance", "--tasks", "flush-dns", "--list"});
  EXPECT_EQ(r.status, 0);
  // The expected text comes from the catalogue function called in this process. The next check
  // pins its beginning, so two empty lists could not pass.
  EXPECT_EQ(r.out, maintenance::List());
  EXPECT_TRUE(r.out.starts_with("Maintenance tasks:\n  flush-dns              Flush the DNS"));
  EXPECT_TRUE(tools.Calls("dscacheutil").empty());
}

TEST(MaintenanceCommand, FlagErrors) {
  auto r = RunTarvolk({"maintenance", "--bogus"});
  // Status 2, with the error first and the list of flags after it.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "flag provided but not defined: -bogus\n"
            "Usage of maintenance:\n"
            "  -list\n"
            "    \tlist available tasks and exit\n"
            "  -tasks string\n"
            "    \tcomma-separated task names (default: all non-sudo)\n");
}

// On a Linux desktop the catalogue is the Linux one; without --tasks every
// task that needs no administrator rights runs, each through its own tool.
TEST(MaintenanceCommand, LinuxDesktop) {
  TempHome home;
  FakeTools tools;
  tools.Add("resolvectl", "flushed\n");
  tools.Add("fc-cache");
  tools.Add("update-desktop-database");
  // Added only to prove that it is not called, since the test makes no folder for the MIME
  // database.
  tools.Add("update-mime-database");
  tools.Add("journalctl", "Vacuuming done, freed 0B of archived journals.\n");
  tools.Add("apt-get");
  // The first variable selects the Linux catalogue. The others point every XDG folder into the
  // temporary home, so the tasks do not work on the real user's folders.
  const std::map<std::string, std::string> env = {{"TARVOLK_PLATFORM", "linux"},
                                                  {"XDG_CACHE_HOME", home / ".cache"},
                                                  {"XDG_CONFIG_HOME", home / ".config"},
                                                  {"XDG_DATA_HOME", home / ".local/share"},
                                                  {"XDG_STATE_HOME", home / ".local/state"}};
  // Makes refresh-app-databases call update-desktop-database with this folder as its argument.
  MakeDir(home / ".local/share/applications");
  auto r = RunTarvolk({"maintenance", "--list"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.out.starts_with("Maintenance tasks:\n  flush-dns              Flush the DNS "
                        "resolver cache\n"))
      << r.out;
  EXPECT_NE(r.out.find("\n  clean-package-cache    Clean the package manager's download cache "
                       "(sudo)\n"),
            std::string::npos)
      << r.out;
  // A task of the macOS catalogue must not appear in the Linux one.
  EXPECT_EQ(r.out.find("spotlight"), std::string::npos);

  r = RunTarvolk({"maintenance"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A task whose tools print nothing leaves only its heading, as with the font cache. The
  // thumbnail folder was never made, so that task reports nothing to clear and does not fail.
  EXPECT_EQ(r.out,
            "== flush-dns: Flush the DNS resolver cache ==\n"
            "  flushed\n"
            "== rebuild-font-cache: Rebuild the font cache ==\n"
            "== refresh-app-databases: Refresh the desktop entry and MIME databases ==\n"
            "== clear-thumbnails: Clear the thumbnail cache ==\n"
            "  nothing to clear in " +
                (home / ".cache/thumbnails") +
                "\n"
                "== vacuum-user-journal: Vacuum the user journal (keep two weeks) ==\n"
                "  Vacuuming done, freed 0B of archived journals.\n");
  EXPECT_EQ(tools.Calls("update-desktop-database"), (Calls{{home / ".local/share/applications"}}));
  EXPECT_TRUE(tools.Calls("update-mime-database").empty());
  EXPECT_EQ(tools.Calls("journalctl"), (Calls{{"--user", "--vacuum-time=2weeks"}}));
  // The package cache task is marked as needing sudo, so the default run leaves its tool alone.
  EXPECT_TRUE(tools.Calls("apt-get").empty());

  // A name from the macOS catalogue is an unknown task here and gives status 2.
  r = RunTarvolk({"maintenance", "--tasks", "rebuild-spotlight"}, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "unknown task \"rebuild-spotlight\" — use --list\n");
}

}  // namespace
}  // namespace tarvolk::testing
