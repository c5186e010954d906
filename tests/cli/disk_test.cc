// End-to-end tests of large-files, space-lens and duplicates through the
// built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/strings.h"

// Runs the built binary over small trees in temporary folders and compares its text and JSON
// reports with expected ones. A test builds its tree first, runs the command next, and then checks
// the exit status, standard output or standard error as the case needs. RunTarvolk serves the
// ordinary runs, where standard error is not a terminal. The progress test goes through
// RunOnTerminal instead, and takes a RunTarvolk run of the same command as its reference for
// standard output. FiveGroups builds the tree that the duplicates and progress tests share. The
// environment declared here is handed on to the child that RunOnTerminal spawns.
extern char** environ;

namespace tarvolk {
namespace {

using testing::RunTarvolk;
using testing::Symlink;
using testing::TempDir;
using testing::TempHome;
using testing::WriteFile;
using testing::WriteText;

// Takes the date from the file itself, so the expected text follows what is on disk. The path must
// exist, since st is filled only when stat succeeds.
std::string ModDate(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return util::LocalDate(st.st_mtime);
}

TEST(LargeFiles, TextReportWithLimit) {
  TempHome home;
  // The sizes add up to 10 + 20 + ... + 100 = 550 bytes, the total expected below. The third
  // argument makes the files three days old, past the --days 2 limit.
  for (int i = 1; i <= 10; i++) WriteFile(home / util::Format("data/f%02d", i), i * 10, 3);
  // Has no age, so it must stay out of the report. It shows that --min-size 0 does not select
  // every file by size; the age alone decides here.
  WriteFile(home / "data/new", 5);
  auto r = RunTarvolk({"large-files", "--min-size", "0", "--days", "2", "--limit", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One date serves all three rows, because the files were given the same age.
  std::string d = ModDate(home / "data/f10");
  // The limit cuts only the rows: 3 of 10 are shown and "7 more" stands for the rest, while the
  // heading and the total still count all 10.
  EXPECT_EQ(r.out, "Large / old files under " + home.path() +
                       " (>= 0 MB or older than 2 days)\n"
                       "\n== Large / Old Files (550 B) ==\n"
                       "     100 B  ~/data/f10  — modified " +
                       d +
                       "\n"
                       "      90 B  ~/data/f09  — modified " +
                       d +
                       "\n"
                       "      80 B  ~/data/f08  — modified " +
                       d +
                       "\n"
                       "  … 7 more\n"
                       "\nTOTAL: 550 B across 10 items\n");
  EXPECT_EQ(r.err, "");  // not a terminal: no progress line

  // JSON is never cut by --limit; --dir picks the root.
  auto j = RunTarvolk({"large-files", "--dir", home / "data", "--min-size=0", "-days", "2",
                       "--limit", "3", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto v = nlohmann::json::parse(j.out);
  ASSERT_EQ(v["items"].size(), 10u);
  // Items come largest first, so index 0 is f10 with its 100 bytes. The / operator binds tighter
  // than +, so the full path is formed before the pieces are joined.
  EXPECT_EQ(v["items"][0], nlohmann::json::parse(R"({"path": ")" + home / "data/f10" +
                                                 R"(", "size": 100, "files": 1,
                                                 "category": "large-files",
                                                 "detail": "modified )" +
                                                 d + R"("})"));
}

TEST(LargeFiles, NothingFound) {
  TempHome home;
  WriteFile(home / "small", 10);
  // With the defaults the new 10-byte file is far below 100 MB, and the limit of 0 days does not
  // select it either. The section heading is left out when nothing is found.
  auto r = RunTarvolk({"large-files"});
  EXPECT_EQ(r.out, "Large / old files under " + home.path() +
                       " (>= 100 MB or older than 0 days)\n\nTOTAL: 0 B across 0 items\n");
  // A missing folder gives an empty array, not null and not an error text.
  auto j = RunTarvolk({"large-files", "--json", "--dir", home / "missing"});
  EXPECT_EQ(j.out, "{\n  \"items\": []\n}\n");
  EXPECT_EQ(RunTarvolk({"large-files", "--days", "x"}).status, 2);
}

// Folder t holds a (30 + 10 = 40 bytes) and b (20 bytes), plus a link to b. The expected total of
// 60 shows that the link adds nothing; counting its target again would give 80. The home folder is
// separate and starts without these files, so a test can tell which of the two was listed.
class SpaceLensCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(t / "a/x", 30);
    WriteFile(t / "a/y", 10);
    WriteFile(t / "b", 20);
    Symlink(t / "b", t / "link");
  }
  TempHome home;
  TempDir t;
};

TEST_F(SpaceLensCmd, Text) {
  std::string a = t / "a", b = t / "b", x = t / "a/x", y = t / "a/y";
  // The error text defaults to empty, so only the row with ignored flags spells one out. At depth
  // 2 the candidates are a (40), a/x (30), b (20) and a/y (10), so --top 3 drops a/y. The total
  // stays 60 although the rows shown add up to 90, because a/x is already inside a.
  struct {
    std::vector<std::string> args;
    std::string want;
    std::string err = "";
  } cases[] = {
      {{t.path()},
       "Space lens: " + t.path() + " — top 20 at depth 1\n\n      40 B  " + a + "\n      20 B  " +
           b + "\n\nTOTAL: 60 B\n"},
      // Out-of-range values are printed as given and settled by the analysis.
      {{"--depth", "5", "--top", "0", t.path()},
       "Space lens: " + t.path() + " — top 0 at depth 5\n\n      40 B  " + a + "\n      20 B  " +
           b + "\n\nTOTAL: 60 B\n"},
      {{"-depth=2", "-top", "3", t.path()},
       "Space lens: " + t.path() + " — top 3 at depth 2\n\n      40 B  " + a + "\n      30 B  " +
           x + "\n      20 B  " + b + "\n\nTOTAL: 60 B\n"},
      // Flags after the folder are not read, and a notice says so.
      {{t.path(), "--top", "1"},
       "Space lens: " + t.path() + " — top 20 at depth 1\n\n      40 B  " + a + "\n      20 B  " +
           b + "\n\nTOTAL: 60 B\n",
       "notice: ignored \"--top\" \"1\" after the folder \"" + t.path() +
           "\": flags go before the folder\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"space-lens"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, c.err);
  }
  (void)y;
}

TEST_F(SpaceLensCmd, HomeByDefaultAndJSON) {
  // The only file written to the home folder. Seeing it, and nothing of t, proves that a run
  // without a folder lists the home folder.
  WriteFile(home / "only", 7);
  auto r = RunTarvolk({"space-lens"});
  EXPECT_EQ(r.out, "Space lens: " + home.path() + " — top 20 at depth 1\n\n       7 B  " +
                       home / "only" + "\n\nTOTAL: 7 B\n");

  // Only a fits in --top 1, but the total still includes b: 40 + 20 = 60.
  auto j = RunTarvolk({"space-lens", "--json", "--top", "1", t.path()});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"dir\": \"" + t.path() +
                       "\",\n  \"items\": [\n    {\n      \"path\": \"" + t / "a" +
                       "\",\n      \"size\": 40,\n      \"files\": 2,\n"
                       "      \"category\": \"space-lens\"\n    }\n  ],\n  \"total\": 60\n}\n");
  // A missing folder still yields the complete JSON object, with an empty list and a zero total.
  auto missing = RunTarvolk({"space-lens", "--json", t / "missing"});
  EXPECT_EQ(missing.out,
            "{\n  \"dir\": \"" + t / "missing" + "\",\n  \"items\": [],\n  \"total\": 0\n}\n");
  auto bad = RunTarvolk({"space-lens", "--bogus"});
  EXPECT_EQ(bad.status, 2);
  // The message names the flag with one dash, even though it was given with two.
  EXPECT_NE(bad.err.find("flag provided but not defined: -bogus"), std::string::npos);
}

// Five groups of 2, wasting 500, 400, 300, 200 and 100 bytes.
void FiveGroups(const std::string& dir) {
  // Each group gets its own letter, 'b' to 'f', and its own size, so files match only within their
  // group. One of the two copies counts as waste: group 5 has 2 × 500 bytes and wastes 500.
  for (int g = 1; g <= 5; g++) {
    std::string content(static_cast<size_t>(g) * 100, static_cast<char>('a' + g));
    WriteText(dir + util::Format("/g%d/one", g), content);
    WriteText(dir + util::Format("/g%d/two", g), content);
  }
}

TEST(Duplicates, TextWithLimit) {
  TempHome home;
  TempDir t;
  FiveGroups(t.path());
  // This is the eleventh scanned file. It is counted in the heading but appears in no group.
  WriteText(t / "empty", "");
  auto r = RunTarvolk({"duplicates", "--min-size", "0", "--limit", "2", "--dir", t.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The reclaimable sum covers all groups, not just those shown: 500 + 400 + 300 + 200 + 100 =
  // 1500 bytes, printed as 1.5 KB. With 5 groups and a limit of 2, the last line reports 3 more.
  EXPECT_EQ(r.out,
            "重复文件（≥ 0 MB，组内首文件为保留候选）：可回收 1.5 KB / 扫描 11 个文件\n\n"
            "── 组 1：500 B × 2 份（可回收 500 B）──\n"
            "    [保留] " +
                t / "g5/one" +
                "\n"
                "    [  ] " +
                t / "g5/two" +
                "\n"
                "── 组 2：400 B × 2 份（可回收 400 B）──\n"
                "    [保留] " +
                t / "g4/one" +
                "\n"
                "    [  ] " +
                t / "g4/two" +
                "\n"
                "… 另有 3 组未显示\n");
  EXPECT_EQ(r.err, "");
  // A limit that is not below the number of groups shows them all.
  auto all = RunTarvolk({"duplicates", "--min-size", "0", "--limit", "5", t.path()});
  EXPECT_EQ(all.out.find("另有"), std::string::npos);
  EXPECT_NE(all.out.find("── 组 5：100 B × 2 份（可回收 100 B）──\n"), std::string::npos);
}

TEST(Duplicates, WhichFolderIsScanned) {
  TempHome home;
  TempDir first, second;
  // Every large file has this same content. If a run scanned two of the folders, it would find one
  // group of four files and 3 MiB of waste, so the checks below would fail.
  std::string mib(1 << 20, 'm');
  WriteText(home / "h1", mib);
  WriteText(home / "h2", mib);
  WriteText(first / "f1", mib);
  WriteText(first / "f2", mib);
  WriteText(second / "s1", mib);
  WriteText(second / "s2", mib);
  WriteText(second / "small1", "x");  // below the default 1 MB
  WriteText(second / "small2", "x");
  // The first file of the only group tells which folder was scanned. In the last row both --dir
  // and a folder operand are read, and the operand wins.
  struct {
    std::vector<std::string> args;
    std::string keep;
  } cases[] = {
      {{}, home / "h1"},
      {{"--dir", first.path()}, first / "f1"},
      // Reading flags stops at the folder: the --dir after it is ignored.
      {{first.path(), "--dir", second.path()}, first / "f1"},
      {{"--dir", first.path(), second.path()}, second / "s1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"duplicates", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTarvolk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = nlohmann::json::parse(r.out);
    ASSERT_EQ(v["groups"].size(), 1u) << r.out;
    EXPECT_EQ(v["groups"][0]["files"][0], c.keep);
    EXPECT_EQ(v["groups"][0]["size"], 1 << 20);
    // Two equal files of 1 MiB waste one copy.
    EXPECT_EQ(v["total_wasted"], 1 << 20);
  }
}

TEST(Duplicates, NothingFound) {
  TempHome home;
  // A missing folder counts as one without files, and the heading still shows the default minimum
  // of 1 MB.
  auto r = RunTarvolk({"duplicates", home / "missing"});
  EXPECT_EQ(r.out, "重复文件（≥ 1 MB，组内首文件为保留候选）：可回收 0 B / 扫描 0 个文件\n\n");
  auto j = RunTarvolk({"duplicates", "--json", home / "missing"});
  EXPECT_EQ(j.out, "{\n  \"groups\": [],\n  \"total_wasted\": 0,\n  \"scanned_files\": 0\n}\n");
}

// Runs tarvolk with standard error on a pseudo-terminal; returns what the
// terminal received and standard output.
struct TermRun {
  // Both stay empty when the terminal or the child cannot be set up, which makes the caller's
  // search for progress text fail.
  std::string term, out;
};
// The child gets the slave side as its standard error and a file as its standard output, while
// this process reads the master side. Reading has to go on during the run, because a child that
// fills the terminal's buffer would block on its next write.
TermRun RunOnTerminal(const std::vector<std::string>& args) {
  TermRun res;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The slave side can be opened only after grantpt and unlockpt have succeeded.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return res;
  // ptsname returns a buffer that a later call may overwrite, so the name is copied.
  std::string slave = ptsname(master);
  TempDir tmp;
  std::string out_path = tmp / "out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  // The argv pointers below point into these strings, so the list must be complete before they are
  // taken and must outlive the spawn.
  std::vector<std::string> argv_s = {TARVOLK_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // The result is an error number, not -1 with errno. The binary is given by path, so PATH is not
  // searched.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    close(master);
    return res;
  }
  // Drain the terminal while the child runs, then what is left.
  int st = 0;
  bool done = false;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    // A hangup without POLLIN counts as no data, so control falls through to the exit check. The
    // 50 ms timeout keeps that check running while the child is silent.
    if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        res.term.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    // The loop ends only when the child has been reaped in an earlier round and this round found
    // nothing to read. Leaving right after waitpid could lose text written between the last poll
    // and the exit.
    if (done) break;
    done = waitpid(pid, &st, WNOHANG) == pid;
  }
  close(master);
  res.out = testing::ReadText(out_path);
  return res;
}

TEST(Progress, ShownOnATerminalAndClearedBeforeTheResult) {
  TempHome home;
  FiveGroups(home.path());
  // No row names a folder, so each command works on the home tree. The size flags are needed
  // because files of 100 to 500 bytes are below the default minimums.
  struct {
    std::vector<std::string> args;
    std::string shows;
  } cases[] = {
      {{"large-files", "--min-size", "0"}, "files walked: "},
      {{"space-lens"}, "entries listed: "},
      {{"duplicates", "--min-size", "0"}, "walk: "},
  };
  for (const auto& c : cases) {
    auto r = RunOnTerminal(c.args);
    EXPECT_NE(r.term.find(c.shows), std::string::npos) << r.term;
    // The line is erased at the end, and standard output holds only the result.
    EXPECT_TRUE(r.term.ends_with("\r\033[K")) << r.term;
    // The same command without a terminal must give the same standard output, so progress text
    // cannot have leaked into the result.
    EXPECT_EQ(r.out, RunTarvolk(c.args).out);
  }
}

}  // namespace
}  // namespace tarvolk
