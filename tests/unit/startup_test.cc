/*
 * Checks startup items kept as launchd job files: reading them from three folders, joining them
 * with what launchctl reports, and switching or removing them. The folders are temporary, and fake
 * launchctl and osascript commands record their arguments, so a test can tell what ran, in which
 * order, and that a refusal ran nothing. List() and ByPath() yield items that carry path, label
 * and scope; SetEnabled() acts on such an item, while RemovePrivileged() takes a path and looks
 * the item up itself before prompting.
 */
#include "startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::startup {
namespace {

using testing::FakeTools;
using testing::TempDir;
using testing::TempHome;
using Calls = std::vector<std::vector<std::string>>;

// launchctl names a user's login domain gui/UID, so expected commands need the number of whoever
// runs the tests.
std::string Uid() { return std::to_string(getuid()); }

// A job file with a label and, when given, Program or ProgramArguments.
void WriteJob(const std::string& path, const std::string& label, const std::string& program,
              const std::vector<std::string>& args = {}) {
  std::string body;
  // In element text these two characters would be read as markup. Quotes can stand as they are.
  auto esc = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '<')
        o += "&lt;";
      else if (c == '&')
        o += "&amp;";
      else
        o += c;
    }
    return o;
  };
  // An empty label or program leaves its key out altogether, which is how a test gets a job
  // without a Label.
  if (!label.empty()) body += "<key>Label</key><string>" + esc(label) + "</string>";
  if (!program.empty()) body += "<key>Program</key><string>" + esc(program) + "</string>";
  if (!args.empty()) {
    body += "<key>ProgramArguments</key><array>";
    for (const auto& a : args) body += "<string>" + esc(a) + "</string>";
    body += "</array>";
  }
  testing::WriteText(
      path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
                "</dict></plist>\n");
}

TEST(Startup, ParseLaunchctlList) {
  // The label is the third field, trimmed at the end and allowed to hold spaces. The heading gets
  // no special treatment, so its word Label ends up in the set; lines with fewer fields add
  // nothing.
  auto labels = parseLaunchctlList(
      "PID\tStatus\tLabel\n"
      "-\t0\tcom.example.idle\n"
      "412\t0\tcom.example.running\n"
      "  -\t78\tcom.example.padded  \n"
      "-\t0\tlabel with spaces\n"
      "only two\n"
      "\n"
      "lonely\n");
  EXPECT_EQ(labels, (std::set<std::string>{"Label", "com.example.idle", "com.example.running",
                                           "com.example.padded", "label with spaces"}));
  EXPECT_TRUE(parseLaunchctlList("").empty());
}

TEST(Startup, ParseLaunchctlDisabled) {
  // In the result true means disabled. Both wordings are understood, disabled/enabled and
  // true/false, with or without quotes round the label. A line with another value, an empty label
  // or a second arrow is dropped.
  auto d = parseLaunchctlDisabled(
      "disabled services = {\n"
      "\t\"com.example.off\" => disabled\n"
      "\t\"com.example.on\" => enabled\n"
      "\t\"com.example.old\" => true\n"
      "\t\"com.example.oldon\" => false\n"
      "\t\"com.example.odd\" => maybe\n"
      "\t\"\" => disabled\n"
      "\tbare.key => disabled\n"
      "\t\"a => b\" => disabled\n"
      "}\n");
  EXPECT_EQ(d, (std::map<std::string, bool>{{"com.example.off", true},
                                            {"com.example.on", false},
                                            {"com.example.old", true},
                                            {"com.example.oldon", false},
                                            {"bare.key", true}}));
}

// home and lib take the place of the user's home and the system's Library. roots and the paths are
// built from them, so those members must come later. The job folders are not made here; a test
// that writes no job runs without them.
struct Fixture {
  TempHome home;
  TempDir lib;
  FakeTools tools;
  Roots roots{home.path(), lib.path()};
  std::string user = home / "Library/LaunchAgents";
  std::string agents = lib / "LaunchAgents";
  std::string daemons = lib / "LaunchDaemons";
};

TEST(Startup, ListReadsFoldersFilesAndListings) {
  Fixture f;
  // print-disabled reports the agent as off and sys as on. Any other call gets the list of loaded
  // jobs, which has the agent and the daemon but not sys.
  f.tools.AddScript(
      "launchctl",
      "if [ \"$1\" = print-disabled ]; then\n"
      "  printf '\"com.example.agent\" => disabled\\n\"com.example.sys\" => enabled\\n'\n"
      "else\n"
      "  printf "
      "'PID\\tStatus\\tLabel\\n-\\t0\\tcom.example.agent\\n12\\t0\\tcom.example.daemon\\n'\n"
      "fi");
  WriteJob(f.user + "/agent.plist", "com.example.agent", "/opt/agent");
  // With no Label the file name serves, and with no Program the first of the ProgramArguments
  // does.
  WriteJob(f.user + "/nolabel.plist", "", "", {"/usr/bin/nolabel", "--flag"});
  // The ending is matched with its case, so this file is passed over, as is the .bak below.
  WriteJob(f.user + "/upper.PLIST", "com.example.upper", "/x");
  WriteJob(f.user + "/backup.plist.bak", "com.example.bak", "/x");
  // A file that cannot be parsed is still listed, under its file name and with no program, so the
  // user can see it.
  testing::WriteText(f.user + "/broken.plist", "not a plist");
  WriteJob(f.agents + "/sys.plist", "com.example.sys", "", {"/opt/sys"});
  // The com.apple. prefix is matched without regard to case, and its last dot counts:
  // com.applesauce.job below is not one of Apple's.
  WriteJob(f.agents + "/apple.plist", "COM.Apple.Mixed", "/System/x");
  WriteJob(f.agents + "/applish.plist", "com.applesauce.job", "");
  WriteJob(f.daemons + "/daemon.plist", "com.example.daemon", "/opt/daemon");

  auto items = List(f.roots);
  std::vector<std::string> labels;
  for (const auto& it : items) labels.push_back(it.Label);
  // Jobs from all three folders are merged and sorted by label in byte order, which puts capitals
  // first.
  EXPECT_EQ(labels, (std::vector<std::string>{"COM.Apple.Mixed", "broken", "com.applesauce.job",
                                              "com.example.agent", "com.example.daemon",
                                              "com.example.sys", "nolabel"}));
  // Returns a copy. A label that is not found fails the test but yields an empty item, so the
  // remaining checks still run.
  auto by = [&](const std::string& label) {
    for (const auto& it : items) {
      if (it.Label == label) return it;
    }
    ADD_FAILURE() << label;
    return Item{};
  };
  Item agent = by("com.example.agent");
  EXPECT_EQ(agent.Path, f.user + "/agent.plist");
  EXPECT_EQ(agent.Program, "/opt/agent");
  EXPECT_EQ(agent.Scope, "user");
  EXPECT_TRUE(agent.Loaded);
  EXPECT_TRUE(agent.Disabled);
  EXPECT_FALSE(agent.Apple);
  EXPECT_EQ(by("nolabel").Program, "/usr/bin/nolabel");
  EXPECT_EQ(by("broken").Program, "");
  Item sys = by("com.example.sys");
  EXPECT_EQ(sys.Scope, "system-agent");
  EXPECT_EQ(sys.Program, "/opt/sys");
  // sys is missing from the list of loaded jobs, and its "enabled" line must not be taken for
  // disabled.
  EXPECT_FALSE(sys.Loaded);
  EXPECT_FALSE(sys.Disabled);
  Item daemon = by("com.example.daemon");
  EXPECT_EQ(daemon.Scope, "system-daemon");
  EXPECT_FALSE(daemon.Loaded);  // listed by launchctl, but a daemon is never "loaded"
  EXPECT_TRUE(by("COM.Apple.Mixed").Apple);
  EXPECT_FALSE(by("com.applesauce.job").Apple);

  // Each query is made once for the whole listing, not once for each job.
  EXPECT_EQ(f.tools.Calls("launchctl"), (Calls{{"list"}, {"print-disabled", "gui/" + Uid()}}));

  // An empty program is left out of the JSON instead of being written as an empty string.
  nlohmann::ordered_json j = by("broken");
  EXPECT_EQ(j.dump(), "{\"path\":\"" + f.user +
                          "/broken.plist\",\"label\":\"broken\",\"scope\":\"user\",\"loaded\":"
                          "false,\"disabled\":false,\"apple\":false}");
}

TEST(Startup, FailingLaunchctlAndMissingFolders) {
  Fixture f;
  // The output names com.example.agent, but the exit status is 1. The job written below must
  // therefore not count as loaded: output of a failed call is ignored.
  f.tools.Add("launchctl", "PID\tStatus\tLabel\n-\t0\tcom.example.agent\n", 1);
  EXPECT_TRUE(List(f.roots).empty());
  // An empty list must become [], not null.
  nlohmann::ordered_json j = List(f.roots);
  EXPECT_EQ(j.dump(), "[]");
  WriteJob(f.user + "/agent.plist", "com.example.agent", "");
  auto items = List(f.roots);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].Loaded);
  EXPECT_FALSE(items[0].Disabled);
}

TEST(Startup, ByPath) {
  Fixture f;
  // The lookup relies on the job files, so it works even when launchctl fails.
  f.tools.Add("launchctl", "", 1);
  WriteJob(f.agents + "/a.plist", "com.example.a", "");
  auto it = ByPath(f.agents + "/a.plist", f.roots);
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ(it->Label, "com.example.a");
  auto missing = ByPath(f.agents + "/b.plist", f.roots);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "startup item not found: " + f.agents + "/b.plist");
}

TEST(Startup, SetEnabledInTheGuiDomain) {
  FakeTools tools;
  tools.Add("launchctl", "refused", 5);  // outcomes are not checked
  std::string domain = "gui/" + Uid();
  // The path has a quote, a space and $(x). It has to reach launchctl as one unchanged argument,
  // which shows that no shell is involved.
  Item it{"/Users/u/Library/LaunchAgents/it's $(x).plist", "com.Example.sync_2-b", "", "user"};
  ASSERT_TRUE(SetEnabled(it, true).has_value());
  ASSERT_TRUE(SetEnabled(it, false).has_value());
  it.Scope = "system-agent";
  ASSERT_TRUE(SetEnabled(it, true).has_value());
  // Turning on enables before bootstrap, because launchd will not load a job that is disabled.
  // Turning off unloads the job first and then disables it. A system agent is handled in the
  // user's gui domain as well.
  EXPECT_EQ(tools.Calls("launchctl"),
            (Calls{{"enable", domain + "/com.Example.sync_2-b"},
                   {"bootstrap", domain, "/Users/u/Library/LaunchAgents/it's $(x).plist"},
                   {"bootout", domain + "/com.Example.sync_2-b"},
                   {"disable", domain + "/com.Example.sync_2-b"},
                   {"enable", domain + "/com.Example.sync_2-b"},
                   {"bootstrap", domain, "/Users/u/Library/LaunchAgents/it's $(x).plist"}}));
}

// launchctl reads "gui/UID/LABEL" as a path: a label that could climb out
// of the user's domain, or hold anything else, is never handed to it.
TEST(Startup, LabelsOutsideTheLaunchdAlphabetAreRefused) {
  FakeTools tools;
  tools.Add("launchctl");
  // The length given with a\0b keeps the zero byte inside the string; a plain literal would end at
  // it and give the valid label a.
  for (const std::string& label :
       std::vector<std::string>{"../../system/com.evil", "a/b", "..", ".", "", "x y", "it's",
                                "x;id", "com.é", std::string("a\0b", 3), "a\nb"}) {
    EXPECT_FALSE(ValidLabel(label)) << label;
    // The label is checked before the scope: a daemon with such a label gets this error and not
    // the sudo command text, which would contain the label.
    for (const std::string scope : {"user", "system-agent", "system-daemon"}) {
      Item it{"/Users/u/Library/LaunchAgents/x.plist", label, "", scope};
      for (bool on : {true, false}) {
        auto r = SetEnabled(it, on);
        ASSERT_FALSE(r.has_value()) << label;
        EXPECT_EQ(r.error().message, "job label not allowed: " + util::Quote(label)) << label;
      }
    }
  }
  // Dots are refused only when the label is exactly . or .., so ...x and x..y pass.
  for (const char* label : {"com.example.a", "A-b_c.9", "...x", "x..y"}) {
    EXPECT_TRUE(ValidLabel(label)) << label;
  }
  EXPECT_TRUE(tools.Calls("launchctl").empty());
}

TEST(Startup, SetEnabledRefusals) {
  FakeTools tools;
  tools.Add("launchctl");
  // The last flag is Apple. It is tested ahead of the scope, or this daemon would get the sudo
  // advice instead.
  Item apple{
      "/Library/LaunchDaemons/a.plist", "Com.Apple.x", "", "system-daemon", false, false, true};
  auto r = SetEnabled(apple, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "com.apple 系统启动项不可修改");

  // Daemons are not switched from here. The error carries the commands for an administrator to
  // run, in the order that suits each direction.
  Item daemon{"/Library/LaunchDaemons/d.plist", "com.example.d", "", "system-daemon"};
  r = SetEnabled(daemon, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "系统守护进程需要管理员权限，请手动执行：sudo launchctl enable system/com.example.d && "
            "sudo launchctl bootstrap system /Library/LaunchDaemons/d.plist");
  r = SetEnabled(daemon, false);
  EXPECT_EQ(
      r.error().message,
      "系统守护进程需要管理员权限，请手动执行：sudo launchctl disable system/com.example.d && "
      "sudo launchctl bootout system /Library/LaunchDaemons/d.plist");
  // Text to be pasted into a shell keeps hostile names quoted.
  Item hostile{"/Library/LaunchDaemons/x; rm -rf ~.plist", "com.example.x", "", "system-daemon"};
  // The path is put in single quotes because of its space, semicolon and tilde; the plain path
  // above needs none.
  r = SetEnabled(hostile, false);
  EXPECT_EQ(
      r.error().message,
      "系统守护进程需要管理员权限，请手动执行：sudo launchctl disable system/com.example.x && "
      "sudo launchctl bootout system '/Library/LaunchDaemons/x; rm -rf ~.plist'");
  EXPECT_TRUE(tools.Calls("launchctl").empty());
}

TEST(Startup, RemovePrivilegedRefusalsRunNothing) {
  Fixture f;
  f.tools.AddScript("launchctl", "exit 1");
  // Present only so that a call would be recorded; the test expects none.
  f.tools.Add("osascript");
  WriteJob(f.user + "/mine.plist", "com.example.mine", "");
  WriteJob(f.daemons + "/apple.plist", "com.apple.thing", "");
  WriteJob(f.daemons + "/climb.plist", "../../system/com.example.evil", "");

  // Each refusal has a kind of its own beside the message, so a caller can tell them apart without
  // reading the text.
  auto r = RemovePrivileged(f.user + "/mine.plist", f.roots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "privileged removal is only for system-directory items: " + f.user + "/mine.plist");
  EXPECT_EQ(r.error().kind, RemoveFailure::kNotSystem);
  r = RemovePrivileged(f.daemons + "/gone.plist", f.roots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "startup item not found: " + f.daemons + "/gone.plist");
  EXPECT_EQ(r.error().kind, RemoveFailure::kNotFound);
  r = RemovePrivileged(f.daemons + "/apple.plist", f.roots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "com.apple 系统启动项不可修改");
  EXPECT_EQ(r.error().kind, RemoveFailure::kApple);
  // The label comes from inside the file, so an ordinary path does not vouch for it. It would
  // become part of a launchctl target and is checked before any command is built.
  r = RemovePrivileged(f.daemons + "/climb.plist", f.roots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "job label not allowed: \"../../system/com.example.evil\"");
  EXPECT_EQ(r.error().kind, RemoveFailure::kBadLabel);
  EXPECT_TRUE(testing::PathExists(f.daemons + "/climb.plist"));
  EXPECT_TRUE(f.tools.Calls("osascript").empty());
  EXPECT_TRUE(testing::PathExists(f.daemons + "/apple.plist"));
}

TEST(Startup, RemovePrivilegedHandsHostileNamesToTheShellIntact) {
  Fixture f;
  // This osascript runs the shell command it is handed and keeps the prompt in a file, so the
  // quoting is tried out by a real shell.
  testing::AddShellOsascript(f.tools);
  f.tools.Add("launchctl");
  const std::string label = "com.example.odd-name_2";
  // The name has to survive two layers, the quoting for the shell and the AppleScript string
  // around it. Quotes of both kinds, the backslash, $( ), backticks and the semicolon each mean
  // something in at least one of them.
  const std::string name = "it's \"odd\" $(x); touch pwned; echo `id` \\ end.plist";
  WriteJob(f.daemons + "/" + name, label, "/opt/evil");

  auto r = RemovePrivileged(f.daemons + "/" + name, f.roots);
  ASSERT_TRUE(r.has_value()) << r.error().message;

  // The first two calls come from looking up the item. Then the job is unloaded from the user's
  // domain and from the system's, whichever scope it has.
  EXPECT_EQ(f.tools.Calls("launchctl"), (Calls{{"list"},
                                               {"print-disabled", "gui/" + Uid()},
                                               {"bootout", "gui/" + Uid() + "/" + label},
                                               {"bootout", "system/" + label}}));
  EXPECT_EQ(testing::ReadText(f.tools.dir() + "/osascript.prompt"),
            "Tarvolk 移除系统启动项（移入废纸篓）");
  EXPECT_FALSE(testing::PathExists(f.daemons + "/" + name));
  auto trash = util::ListDir(f.home / ".Trash");
  ASSERT_TRUE(trash.has_value());
  ASSERT_EQ(trash->size(), 1u);
  const std::string& moved = (*trash)[0];
  EXPECT_TRUE(moved.starts_with("tarvolk-")) << moved;
  EXPECT_TRUE(moved.ends_with("-" + name)) << moved;
  // tarvolk-YYYYMMDD-HHMMSS-NAME
  EXPECT_EQ(moved.size(), std::string("tarvolk-20250101-120000-").size() + name.size()) << moved;
  // The name contains "touch pwned"; had the shell run that part, the file would now be in the
  // working directory.
  EXPECT_FALSE(testing::PathExists("pwned"));
}

TEST(Startup, RemovePrivilegedNeverOverwritesAnEarlierRemoval) {
  Fixture f;
  testing::AddShellOsascript(f.tools);
  f.tools.Add("launchctl");
  WriteJob(f.agents + "/same.plist", "com.example.one", "/one");
  WriteJob(f.daemons + "/same.plist", "com.example.two", "/two");
  ASSERT_TRUE(RemovePrivileged(f.agents + "/same.plist", f.roots).has_value());
  // Both files have the same name and are normally removed within the same second, so a time stamp
  // alone could give them one target, and mv -f would replace the first with the second.
  ASSERT_TRUE(RemovePrivileged(f.daemons + "/same.plist", f.roots).has_value());
  auto trash = util::ListDir(f.home / ".Trash");
  ASSERT_TRUE(trash.has_value());
  EXPECT_EQ(trash->size(), 2u);
}

TEST(Startup, RemovePrivilegedReportsTheDialogOutcome) {
  Fixture f;
  f.tools.Add("launchctl");
  // -128 is AppleScript's code for a dialog the user cancelled. It must be reported as kCanceled,
  // apart from real failures, and the job file must stay in place.
  f.tools.AddScript("osascript",
                    "echo '0:180: execution error: User canceled. (-128)' >&2\nexit 1");
  WriteJob(f.daemons + "/d.plist", "com.example.d", "");
  auto r = RemovePrivileged(f.daemons + "/d.plist", f.roots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "osascript: exit status 1: 0:180: execution error: User canceled. (-128)");
  EXPECT_EQ(r.error().kind, RemoveFailure::kCanceled);
  EXPECT_TRUE(testing::PathExists(f.daemons + "/d.plist"));
  auto calls = f.tools.Calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_EQ(calls[0][0], "-e");
  // The commands are joined by semicolons, so a bootout that fails, for instance because the job
  // is not loaded, does not stop the move. The label and both paths are in single quotes.
  EXPECT_TRUE(calls[0][1].starts_with("do shell script \"launchctl bootout gui/" + Uid() +
                                      "/'com.example.d' 2>/dev/null; launchctl bootout "
                                      "system/'com.example.d' 2>/dev/null; mv -f '" +
                                      f.daemons + "/d.plist' '" + f.home.path() +
                                      "/.Trash/tarvolk-"))
      << calls[0][1];
  EXPECT_TRUE(
      calls[0][1].ends_with("-d.plist'\" with administrator privileges with prompt \"Tarvolk "
                            "移除系统启动项（移入废纸篓）\""))
      << calls[0][1];
}

}  // namespace
}  // namespace tarvolk::startup
