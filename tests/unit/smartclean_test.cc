/*
 * Drives the automatic cleaner in a temporary home: tests call tick() with chosen times, then look
 * at the stored settings, the files left on disk and the recorded notify-send calls. The
 * preferences are the shared state, written by Configure() and SetConfig(), consulted and updated
 * by tick() and RunNow(), and read back through Stored() and Snapshot(). The Ticker tests cover
 * the loop that calls a function periodically, and the last two check text helpers of the command
 * line.
 */
#include "smartclean/smartclean.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cmd_smartclean.h"
#include "prefs/prefs.h"
#include "support/support.h"
#include "util/fs.h"
#include "util/json_text.h"

namespace tarvolk::smartclean {
namespace {

using testing::FakeTools;
using testing::PathExists;
using testing::TempHome;
using testing::WriteFile;

constexpr int64_t kMB = 1 << 20;

// gtest builds a new fixture for each test, so no settings or recorded calls carry over. The time
// is taken once; stamps written during a run may be a little later, which is why they are compared
// with EXPECT_GE.
class SmartTest : public ::testing::Test {
 protected:
  void SetUp() override { tools.Add("notify-send"); }
  // The change is applied inside prefs::Update to the settings as stored, so a second Configure in
  // the same test builds on the first.
  void Configure(const std::function<void(prefs::SmartConfig&)>& change) {
    prefs::Update([&](prefs::Prefs& p) { change(p.Smart); });
  }
  prefs::SmartConfig Stored() { return prefs::Load().Smart; }
  int64_t now = static_cast<int64_t>(time(nullptr));
  TempHome home;
  FakeTools tools;
};

TEST_F(SmartTest, DisabledDoesNothing) {
  WriteFile(home / ".Trash/big", 3 * kMB);
  WriteFile(home / "Library/Caches/com.x/blob", 2 * kMB);
  // The Trash is over its limit and, with LastRun at 0, the interval is long past; only Enabled
  // being false holds both rules back.
  Configure([](prefs::SmartConfig& c) { c.TrashMaxMB = 1; });
  tick(now);
  EXPECT_TRUE(PathExists(home / ".Trash/big"));
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.x/blob"));
  EXPECT_EQ(Stored(), (prefs::SmartConfig{false, 0, 1, 0, 0, "", 0}));
  EXPECT_TRUE(tools.Calls("notify-send").empty());
}

TEST_F(SmartTest, TrashRuleEmptiesOnlyAboveTheLimitAndAfterThePause) {
  WriteFile(home / ".Trash/a", kMB);
  Configure([&](prefs::SmartConfig& c) {
    c.Enabled = true;
    c.TrashMaxMB = 1;
    c.LastRun = now;  // keep the interval out of this test
  });
  tick(now);  // exactly the limit: kept
  EXPECT_TRUE(PathExists(home / ".Trash/a"));
  // One byte more brings the Trash to 1048577 bytes, just past the limit of 1048576.
  WriteFile(home / ".Trash/b", 1);
  Configure([&](prefs::SmartConfig& c) { c.LastTrashRun = now - 1799; });
  tick(now);  // over the limit, but emptied less than 30 minutes ago
  EXPECT_TRUE(PathExists(home / ".Trash/a"));
  // At exactly 1800 seconds the pause has ended.
  Configure([&](prefs::SmartConfig& c) { c.LastTrashRun = now - 1800; });
  tick(now);
  EXPECT_FALSE(PathExists(home / ".Trash/a"));
  EXPECT_FALSE(PathExists(home / ".Trash/b"));
  EXPECT_TRUE(PathExists(home / ".Trash"));
  auto c = Stored();
  EXPECT_GE(c.LastTrashRun, now);
  EXPECT_EQ(c.LastResult, "废纸篓超限自动清空 · 释放 1.0 MB（不可恢复）");
  // The message rounds 1048577 bytes to 1.0 MB, while the stored figure keeps the odd byte.
  EXPECT_EQ(c.LastFreed, kMB + 1);
  // Emptying the Trash leaves LastRun alone, so it does not put off the next interval run.
  EXPECT_EQ(c.LastRun, now);
  EXPECT_EQ(tools.Calls("notify-send"),
            (std::vector<std::vector<std::string>>{{"Tarvolk 智能清理", c.LastResult}}));
}

TEST_F(SmartTest, IntervalRunsTheSafeCategoriesIntoQuarantine) {
  WriteFile(home / "Library/Caches/com.x/blob", 2 * kMB);
  WriteFile(home / "Library/Caches/small", 100);     // below the 1 MB minimum
  WriteFile(home / "Downloads/setup.dmg", 2 * kMB);  // not a safe category
  Configure([&](prefs::SmartConfig& c) {
    c.Enabled = true;
    c.LastRun = now - 24 * 3600 + 1;  // interval 0 reads as 24 hours
  });
  // 86399 seconds have passed, one short of 24 hours; the tick one second later is the first that
  // is due.
  tick(now);
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.x/blob"));
  EXPECT_EQ(Stored().LastResult, "");
  tick(now + 1);
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.x"));
  EXPECT_TRUE(PathExists(home / "Library/Caches/small"));
  EXPECT_TRUE(PathExists(home / "Downloads/setup.dmg"));
  auto c = Stored();
  EXPECT_EQ(c.LastResult, "自动清理 1 项 · 隔离释放 2.0 MB（废纸篓可恢复）");
  EXPECT_EQ(c.LastFreed, 2 * kMB);
  EXPECT_GE(c.LastRun, now);
  // The quarantine folder's name is not known beforehand, so it is taken from the listing; com.x
  // was moved into it whole.
  auto names = util::ListDir(home / ".Trash").value();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(PathExists(home / (".Trash/" + names[0] + "/com.x/blob")));
}

TEST_F(SmartTest, FirstTickOfANewConfigurationRuns) {
  // LastRun is still 0, so the interval counts from the epoch and the first tick is due. A run
  // that finds nothing is still recorded and notified.
  Configure([](prefs::SmartConfig& c) { c.Enabled = true; });
  tick(now);
  auto c = Stored();
  EXPECT_EQ(c.LastResult, "无可清理项——系统很干净 🎉");
  EXPECT_EQ(c.LastFreed, 0);
  EXPECT_GE(c.LastRun, now);
  EXPECT_EQ(tools.Calls("notify-send").size(), 1u);
}

TEST_F(SmartTest, FailedItemsAppearInTheResult) {
  WriteFile(home / "Library/Caches/com.x/blob", 2 * kMB);
  testing::WriteText(home / ".Trash", "a file: no quarantine folder can be made");
  // RunNow works without Enabled being set. The item that could not be moved adds nothing to the
  // count or the freed bytes and is reported at the end.
  EXPECT_EQ(RunNow(), "自动清理 0 项 · 隔离释放 0 B（废纸篓可恢复） · 1 项失败");
  EXPECT_TRUE(PathExists(home / "Library/Caches/com.x/blob"));
}

// A run requested while a Trash emptying is in progress returns at once
// and records nothing. The fake notifier holds the emptying until released.
TEST_F(SmartTest, RunNowWhileBusyReturnsEmpty) {
  const std::string gate = home / "gate";
  tools.AddScript("notify-send", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done");
  WriteFile(home / ".Trash/a", 2 * kMB);
  Configure([&](prefs::SmartConfig& c) {
    c.Enabled = true;
    c.TrashMaxMB = 1;
    c.LastRun = now;
  });
  // This tick blocks inside the notifier until the gate file exists, so it needs a thread of its
  // own.
  std::thread t([&] { tick(now); });
  while (tools.Calls("notify-send").empty()) std::this_thread::yield();
  // The recorded call shows the tick has reached its notification, so it is still running here.
  // Checks before the join use EXPECT, since an early return by ASSERT would destroy a joinable
  // thread and end the program.
  EXPECT_TRUE(Snapshot().Running);
  std::string before = Stored().LastResult;
  EXPECT_EQ(RunNow(), "");
  EXPECT_EQ(Stored().LastRun, now);
  EXPECT_EQ(Stored().LastResult, before);
  // The gate must appear before the join, or the script would loop and the join never return.
  testing::WriteText(gate, "");
  t.join();
  EXPECT_FALSE(Snapshot().Running);
}

TEST_F(SmartTest, SetConfigAndSnapshot) {
  // -1 leaves a setting as stored: the interval stays 0 in the file, though the status shows the
  // 24 hours in effect.
  Status s = SetConfig(true, -1, -1).value();
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.IntervalHours, 24);   // effective while enabled
  EXPECT_EQ(s.NextRun, 24 * 3600);  // never run: due since the epoch
  EXPECT_EQ(Stored(), (prefs::SmartConfig{true, 0, 0, 0, 0, "", 0}));

  // An interval given as 0 is stored as 24, unlike the -1 above.
  s = SetConfig(true, 0, 500).value();
  EXPECT_EQ(Stored().IntervalHours, 24);
  EXPECT_EQ(s.TrashMaxMB, 500);
  s = SetConfig(false, 6, -1).value();
  EXPECT_EQ(s.IntervalHours, 6);
  EXPECT_EQ(s.TrashMaxMB, 500);
  EXPECT_EQ(s.NextRun, 0);
  s = SetConfig(false, -1, 0).value();
  EXPECT_EQ(Stored(), (prefs::SmartConfig{false, 6, 0, 0, 0, "", 0}));

  Configure([](prefs::SmartConfig& c) {
    c.Enabled = true;
    c.IntervalHours = -3;
    c.LastRun = 1000;
    c.LastResult = "r";
  });
  // A negative interval also reads as 24 hours, so the next run is 1000 + 86400 = 87400.
  s = Snapshot();
  EXPECT_EQ(s, (Status{true, 24, 0, 1000, 0, "r", 0, 1000 + 24 * 3600, false}));
  nlohmann::ordered_json j = s;
  EXPECT_EQ(util::JSONText(j, -1),
            R"({"enabled":true,"interval_hours":24,"trash_max_mb":0,"last_run":1000,)"
            R"("last_trash_run":0,"last_result":"r","last_freed":0,"next_run":87400,)"
            R"("running":false})");
}

TEST_F(SmartTest, TimesFromAnEditedFileDoNotOverflow) {
  Configure([](prefs::SmartConfig& c) {
    c.Enabled = true;
    c.TrashMaxMB = INT64_MAX;
    c.LastRun = INT64_MAX;
    c.LastTrashRun = INT64_MIN;
  });
  // INT64_MAX + 86400 does not fit in the type, nor does 0 - INT64_MIN; NextRun stops at the
  // maximum and neither rule fires.
  tick(0);
  EXPECT_EQ(Snapshot().NextRun, INT64_MAX);
  EXPECT_EQ(Stored().LastResult, "");
}

TEST(Ticker, FirstTickComesAfterOnePeriodAndStopIsIdempotent) {
  std::atomic<int> calls{0};
  // With a period of an hour, a call seen here could only come from a tick made at the start.
  auto stop = startTicker(std::chrono::hours(1), [&] { calls++; });
  stop();
  stop();
  EXPECT_EQ(calls.load(), 0);
}

TEST(Ticker, TicksRepeatAndStopWaitsForATickInProgress) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool release = false;
  auto stop = startTicker(std::chrono::milliseconds(1), [&] {
    std::unique_lock lock(m);
    calls++;
    cv.notify_all();
    // The third call waits on the condition variable, which gives up the mutex, so the test can
    // take it while that tick is unfinished.
    if (calls == 3) cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return calls == 3; }));
  }
  std::atomic<bool> stopped{false};
  // stop() blocks until the third tick returns, and that needs release to be set below; called on
  // this thread it would never come back.
  std::thread stopper([&] {
    stop();
    stopped = true;
  });
  {
    std::lock_guard lock(m);
    EXPECT_FALSE(stopped.load());  // the third tick still holds the loop
    release = true;
  }
  cv.notify_all();
  stopper.join();
  // Once stop() has returned the loop is over, so calls can be read without the lock.
  EXPECT_GE(calls, 3);
  stop();
}

TEST(SmartCommandText, NextRunText) {
  // The next run is given in seconds and the current time in nanoseconds. The remainder is rounded
  // to the nearest minute: 29 s gives 0s, 30 s gives 1m0s and 88.5 s gives 1m0s. One nanosecond
  // past the time is already due.
  constexpr int64_t s = 1'000'000'000;
  const int64_t now = 1'000'000 * s;
  struct {
    int64_t next;
    int64_t now;
    const char* want;
  } cases[] = {
      {0, now, ""},
      {-5, now, ""},
      {1, now, " (due now)"},
      {1'000'000, now + 1, " (due now)"},
      {1'000'000, now, " (next in 0s)"},
      {1'000'000 + 29, now, " (next in 0s)"},
      {1'000'000 + 30, now, " (next in 1m0s)"},
      {1'000'000 + 45 * 60, now, " (next in 45m0s)"},
      {1'000'000 + 3600, now, " (next in 1h0m0s)"},
      {1'000'000 + 2 * 3600 + 5 * 60 + 10, now, " (next in 2h5m0s)"},
      {1'000'000 + 89, now + s / 2, " (next in 1m0s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::nextRunText(c.next, c.now), c.want) << c.next;
}

TEST(SmartCommandText, HumanMB) {
  EXPECT_EQ(cli::humanMB(0), "0 B");
  EXPECT_EQ(cli::humanMB(kMB - 1), "1048575 B");
  EXPECT_EQ(cli::humanMB(kMB), "1 MB");
  // Megabytes are cut, not rounded: one byte under 1 GB is still 1023 MB. Gigabytes get one
  // decimal.
  EXPECT_EQ(cli::humanMB((int64_t{1} << 30) - 1), "1023 MB");
  EXPECT_EQ(cli::humanMB(int64_t{1} << 30), "1.0 GB");
  EXPECT_EQ(cli::humanMB(int64_t{3} << 29), "1.5 GB");
}

}  // namespace
}  // namespace tarvolk::smartclean
