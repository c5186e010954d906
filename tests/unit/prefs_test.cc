#include "prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/support.h"
#include "util/fs.h"

namespace tarvolk::prefs {
namespace {

using testing::ReadText;
using testing::TempHome;
using testing::WriteText;

int Mode(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(Prefs, MissingFileLoadsDefaultsAndSavesTheMinimalRecord) {
  TempHome home;
  Prefs p = Load();
  EXPECT_EQ(p.Theme, "dark");
  EXPECT_EQ(p.Lang, "zh");
  EXPECT_TRUE(p.Custom.empty());
  EXPECT_TRUE(p.Excludes.empty());
  EXPECT_FALSE(p.Smart.Enabled);
  Save(p);
  EXPECT_EQ(ReadText(PrefsPath()),
            "{\n  \"theme\": \"dark\",\n  \"lang\": \"zh\",\n  \"smartclean\": {\n"
            "    \"enabled\": false\n  }\n}");
  EXPECT_EQ(Mode(home / "Library/Application Support/tarvolk"), 0700);
  EXPECT_EQ(Mode(PrefsPath()), 0600);
}

TEST(Prefs, LoadNormalisesAndExpands) {
  TempHome home;
  WriteText(PrefsPath(), R"({
    "theme": "blue", "lang": "fr", "unknown": 1,
    "custom": [{"path": "~/Downloads/old/", "min_mb": 5, "min_days": 30},
               {"path": "/tmp/x"}, {"path": "~"}],
    "excludes": ["~/Library/Caches/com.foo", "/abs"],
    "smartclean": {"enabled": true, "interval_hours": 12, "last_result": "ok"}
  })");
  Prefs p = Load();
  EXPECT_EQ(p.Theme, "dark");
  EXPECT_EQ(p.Lang, "zh");
  ASSERT_EQ(p.Custom.size(), 3u);
  EXPECT_EQ(p.Custom[0], (CustomRule{home / "Downloads/old", 5, 30}));
  EXPECT_EQ(p.Custom[1].Path, "/tmp/x");
  EXPECT_EQ(p.Custom[2].Path, "~");
  EXPECT_EQ(p.Excludes, (std::vector<std::string>{home / "Library/Caches/com.foo", "/abs"}));
  EXPECT_TRUE(p.Smart.Enabled);
  EXPECT_EQ(p.Smart.IntervalHours, 12);
  EXPECT_EQ(p.Smart.LastResult, "ok");
}

TEST(Prefs, WrongTypesLeaveOnlyThatFieldAndBadFilesGiveDefaults) {
  TempHome home;
  WriteText(PrefsPath(),
            R"({"theme": 5, "lang": "en", "dev_mode": "yes",
                "smartclean": {"enabled": "true", "interval_hours": 6}})");
  Prefs p = Load();
  EXPECT_EQ(p.Theme, "dark");
  EXPECT_EQ(p.Lang, "en");
  EXPECT_FALSE(p.DevMode);
  EXPECT_FALSE(p.Smart.Enabled);
  EXPECT_EQ(p.Smart.IntervalHours, 6);

  for (const char* bad : {"", "{", "[1,2]", "null", "\"x\""}) {
    WriteText(PrefsPath(), bad);
    EXPECT_EQ(Load(), (Prefs{"dark", false, "zh", false, {}, {}, {}})) << bad;
  }
}

TEST(Prefs, RoundTripKeepsEveryFieldInOrder) {
  TempHome home;
  Prefs p{"light", true, "en", true, {{"/a", 1, 2}}, {"/x"},
          SmartConfig{true, 24, 500, 100, 200, "清理 <ok> & done", 3000}};
  Save(p);
  EXPECT_EQ(Load(), p);
  std::string text = ReadText(PrefsPath());
  EXPECT_LT(text.find("\"theme\""), text.find("\"perm_prompted\""));
  EXPECT_LT(text.find("\"custom\""), text.find("\"excludes\""));
  EXPECT_NE(text.find("\\u003cok\\u003e \\u0026"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(Prefs, SaveReplacesTheFileWholeAndLeavesNoScratchFiles) {
  TempHome home;
  Prefs p = Load();
  p.Excludes.assign(200, "/a/long/exclusion/path/that/makes/the/file/bigger");
  Save(p);
  p.Excludes.clear();
  Save(p);
  EXPECT_EQ(Load().Excludes.size(), 0u);
  auto names = util::ListDir(home / "Library/Application Support/tarvolk");
  ASSERT_TRUE(names);
  for (const auto& n : *names) EXPECT_TRUE(n == "prefs.json" || n == "prefs.lock") << n;
}

// Concurrent load-change-save cycles from threads and from other processes
// never lose each other's change.
TEST(Prefs, UpdateSerialisesCyclesAcrossThreadsAndProcesses) {
  TempHome home;
  Save(Load());
  constexpr int kProcs = 3, kThreads = 3, kEach = 20;
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int k = 0; k < kEach; k++) Update([](Prefs& p) { p.Smart.LastFreed++; });
      _exit(0);
    }
    kids.push_back(pid);
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([] {
        for (int k = 0; k < kEach; k++) Update([](Prefs& p) { p.Smart.LastFreed++; });
      });
    }
  }
  for (pid_t pid : kids) {
    int st;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(Load().Smart.LastFreed, (kProcs + kThreads) * kEach);
}

}  // namespace
}  // namespace tarvolk::prefs
