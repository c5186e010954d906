/*
 * Checks how child processes are launched, by putting small fake tools in place and comparing what
 * comes back. A tool is set up first, then run by name through Exec, and the tests look at the
 * error text, the trimmed output and the arguments the fake recorded. The later tests cover the
 * program lookup on its own and a child that is started without being waited for. Several tests
 * change the environment or open descriptors in the test process itself, because children inherit
 * both.
 */
#include "util/exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"
#include "util/strings.h"

namespace tarvolk::util {
namespace {

using testing::FakeTools;

TEST(Exec, PassesArgumentsUnchangedAndTrimsOutput) {
  FakeTools fake;
  fake.Add("tool", "  value with spaces \n\n", 0);
  // A shell in between would expand the third argument, strip the quotes of the fourth and lose
  // the empty fifth.
  auto r = Exec("tool", {"-x", "a b", "$(rm -rf ~)", "\"q\"", ""});
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "value with spaces");
  ASSERT_EQ(fake.Calls("tool").size(), 1u);
  EXPECT_EQ(fake.Calls("tool")[0],
            (std::vector<std::string>{"-x", "a b", "$(rm -rf ~)", "\"q\"", ""}));
}

TEST(Exec, FailuresKeepTheOutput) {
  FakeTools fake;
  fake.Add("bad", "partial", 3);
  auto r = Exec("bad", {});
  EXPECT_EQ(r.error, "exit status 3");
  EXPECT_EQ(r.output, "partial");

  // A bare name fails in the PATH search, while a name with a slash is tried as it stands, so the
  // two messages differ.
  auto missing = Exec("no-such-tool-here", {});
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("executable file not found"), std::string::npos);
  auto by_path = Exec("/no/such/dir/tool", {});
  EXPECT_EQ(by_path.error, "exec: \"/no/such/dir/tool\": no such file or directory");
}

TEST(Exec, StandardErrorOnlyWhenMerged) {
  FakeTools fake;
  fake.AddScript("both", "echo out; echo err >&2");
  EXPECT_EQ(Exec("both", {}).output, "out");
  ExecOptions merged;
  merged.merge_stderr = true;
  EXPECT_EQ(Exec("both", {}, merged).output, "out\nerr");
}

TEST(Exec, TimeLimitKillsAHangingTool) {
  FakeTools fake;
  // With exec, sleep takes over the shell's process, so the kill hits the process that holds the
  // output pipe. A separate sleep could outlive the shell and keep the pipe open.
  fake.AddScript("hang", "echo started; exec sleep 30");
  ExecOptions opts;
  opts.timeout_ms = 200;
  auto r = Exec("hang", {}, opts);
  EXPECT_EQ(r.error, "signal: killed");
  EXPECT_EQ(r.output, "started");
}

TEST(Exec, LargeOutputOnBothPipesDoesNotBlock) {
  FakeTools fake;
  // Both amounts are far beyond a pipe's buffer, so a caller that waited for the exit before
  // reading would hang. Neither stream holds whitespace to trim: 2,000,000 + 300,000 bytes must
  // all arrive.
  fake.AddScript("chatty", "head -c 2000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2");
  ExecOptions merged;
  merged.merge_stderr = true;
  auto r = Exec("chatty", {}, merged);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output.size(), 2'300'000u);
}

TEST(Exec, StandardInputIsEmpty) {
  FakeTools fake;
  fake.AddScript("reader", "cat; echo done");
  EXPECT_EQ(Exec("reader", {}).output, "done");
}

TEST(Exec, OutputPastTheCapEndsTheRun) {
  FakeTools fake;
  fake.AddScript("endless", "exec yes 123456789");
  ExecOptions opts;
  // Each line is nine digits and a newline, so the cap falls after exactly 10,000 lines.
  opts.max_output = 100000;
  auto r = Exec("endless", {}, opts);
  EXPECT_EQ(r.error, "output exceeds 100000 bytes");
  EXPECT_EQ(r.output.size(), 99999u);  // trimmed: the cut ends on a newline
}

TEST(Exec, CLocaleOverridesTheUsersLanguage) {
  FakeTools fake;
  fake.AddScript("lang", "echo \"$LC_ALL $LANG\"");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(Exec("lang", {}).output, "de_DE.UTF-8 fr_FR.UTF-8");
  EXPECT_EQ(Exec("lang", {}, QueryOptions()).output, "C fr_FR.UTF-8");
  // The C locale must also be added when there is no LC_ALL to replace.
  unsetenv("LC_ALL");
  EXPECT_EQ(Exec("lang", {}, QueryOptions()).output, "C fr_FR.UTF-8");
  unsetenv("LANG");
}

TEST(Exec, ChildrenInheritOnlyTheStandardStreams) {
  int leak = open("/dev/null", O_RDONLY);  // not close-on-exec, like a client socket
  ASSERT_GE(leak, 3);
  // $$ names the shell, so the descriptor ls opens on the folder is not listed. The trailing true
  // keeps a shell from replacing itself with ls, which would add that descriptor.
  EXPECT_EQ(Exec("sh", {"-c", "ls /proc/$$/fd; true"}).output, "0\n1\n2");
  close(leak);
}

TEST(FindProgram, WhereExecWouldFindTheTool) {
  FakeTools tools;
  tools.AddScript("tool", "exit 0");
  testing::MakeDir(tools.dir() + "/folder");
  testing::WriteText(tools.dir() + "/plain", "not executable");
  testing::TempDir second;
  testing::WriteText(second / "later", "#!/bin/sh\n");
  chmod((second / "later").c_str(), 0755);
  // PATH holds just these two folders, so no system tool can match, and "later" is found only if
  // the search goes on past the first.
  testing::ScopedEnv path("PATH", tools.dir() + ":" + second.path());
  struct {
    std::string tool;
    std::optional<std::string> want;
  } cases[] = {
      {"tool", tools.dir() + "/tool"},
      {"later", second / "later"},
      {tools.dir() + "/tool", tools.dir() + "/tool"},
      {"folder", std::nullopt},
      {"plain", std::nullopt},
      {"absent", std::nullopt},
      {tools.dir() + "/plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FindProgram(c.tool), c.want) << c.tool;
}

TEST(StartDetached, ReturnsAtOnceAndTheChildHasItsOwnSessionAndNullStreams) {
  FakeTools fake;
  testing::TempDir dir;
  std::string go = dir / "go", rec = dir / "rec";
  int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  // The child waits for the test, so returning proves nobody waited for it.
  // Read before any redirection of the script's own output.
  std::string tmp = "'" + rec + ".tmp'";
  std::string fd = "/proc/$$/fd/" + std::to_string(leak);
  // Field 6 of stat is the session id. The record is built under a temporary name and renamed at
  // the end, so the polling loop below never reads half of it.
  fake.AddScript("bg", "while [ ! -e '" + go + "' ]; do sleep 0.02; done\n" + "echo $$ > " + tmp +
                           "\n" + "cut -d' ' -f6 /proc/$$/stat >> " + tmp + "\n" + "if [ -e " + fd +
                           " ]; then echo leaked; else echo closed; fi >> " + tmp + "\n" +
                           "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n" +
                           "echo \"$s\" >> " + tmp + "\nmv " + tmp + " '" + rec + "'");
  ASSERT_TRUE(StartDetached("bg", {"x y"}).has_value());
  // Closed only after the start, so that the child had the chance to inherit it.
  close(leak);
  testing::WriteText(go, "");
  // Waits at most 1000 × 10 ms, about ten seconds, for the renamed record.
  for (int i = 0; i < 1000 && !testing::PathExists(rec); i++) usleep(10000);
  auto lines = Lines(testing::ReadText(rec));
  ASSERT_EQ(lines.size(), 6u) << testing::ReadText(rec);
  EXPECT_EQ(lines[0], lines[1]);  // it leads a session of its own
  EXPECT_NE(lines[1], std::to_string(getsid(0)));
  EXPECT_EQ(lines[2], "closed");
  for (int i = 3; i < 6; i++) EXPECT_EQ(lines[i], "/dev/null");
  EXPECT_EQ(fake.Calls("bg"), (std::vector<std::vector<std::string>>{{"x y"}}));

  EXPECT_EQ(StartDetached("no-such-tool-here", {}).error().message,
            "exec: \"no-such-tool-here\": executable file not found in $PATH");
}

}  // namespace
}  // namespace tarvolk::util
