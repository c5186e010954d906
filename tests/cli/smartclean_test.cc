// End to end: the smartclean command through the built binary.
#include <gtest/gtest.h>

#include "support/support.h"
#include "util/fs.h"

namespace tarvolk::testing {
namespace {

class SmartCmd : public ::testing::Test {
 protected:
  void SetUp() override { tools.Add("notify-send"); }
  std::string Prefs() { return ReadText(home / "Library/Application Support/tarvolk/prefs.json"); }
  TempHome home;
  FakeTools tools;
};

TEST_F(SmartCmd, WithoutFlagsOnlyPrintsTheStatus) {
  RunResult r = RunTarvolk({"smartclean"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Smart Cleaning: off\n  trash rule: off\n");
  // Asking for the status must not create the preferences file as a side effect.
  EXPECT_FALSE(PathExists(home / "Library/Application Support/tarvolk/prefs.json"));
}

TEST_F(SmartCmd, SettingsAreStoredAndShown) {
  // An interval of 0 falls back to 24 hours, and the preferences hold the resulting 24, not the 0.
  // The cycle is due at once because none has run yet.
  RunResult r = RunTarvolk({"smartclean", "--on", "--interval", "0", "--trash-mb", "500"});
  EXPECT_EQ(r.out,
            "Smart Cleaning: on\n"
            "  cadence:   every 24h (due now)\n"
            "  trash rule: empty when > 500 MB\n");
  EXPECT_NE(Prefs().find("\"interval_hours\": 24"), std::string::npos) << Prefs();

  // Settings carry over between runs: --on is not repeated here, yet cleaning stays on. For the
  // trash rule 0 means off, unlike the interval, where it means the default.
  r = RunTarvolk({"smartclean", "--interval", "6", "--trash-mb", "0"});
  EXPECT_EQ(r.out, "Smart Cleaning: on\n  cadence:   every 6h (due now)\n  trash rule: off\n");

  // When both switches are given, --off wins.
  r = RunTarvolk({"smartclean", "--on", "--off"});
  EXPECT_EQ(r.out, "Smart Cleaning: off\n  trash rule: off\n");
  // The status hides the cadence while cleaning is off, so the stored value has to be read from
  // the preferences file.
  r = RunTarvolk({"smartclean", "--interval=12"});
  EXPECT_EQ(r.out, "Smart Cleaning: off\n  trash rule: off\n");
  EXPECT_NE(Prefs().find("\"interval_hours\": 12"), std::string::npos) << Prefs();
}

TEST_F(SmartCmd, RunCleansOnceAndReportsTheResult) {
  WriteFile(home / "Library/Caches/com.x/blob", 3 << 20);
  RunResult r = RunTarvolk({"smartclean", "--on", "--run"});
  EXPECT_EQ(r.status, 0);
  // The same text must appear in three places: below the progress line, as the stored result and
  // as the body of the notification.
  const std::string result = "自动清理 1 项 · 隔离释放 3.0 MB（废纸篓可恢复）";
  const std::string head =
      "running full clean cycle (quarantine into ~/.Trash/tarvolk-*/)...:\n"
      "  " +
      result +
      "\n"
      "Smart Cleaning: on\n"
      "  cadence:   every 24h (next in 24h0m0s)\n"
      "  trash rule: off\n"
      "  last run:  ";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  // What follows the head starts with a timestamp of 16 characters that differs on each run, so
  // only its separators are checked. The length assertion has to come first, since the indexing
  // and substr(16) below rely on it.
  std::string rest = r.out.substr(head.size());
  // "YYYY-MM-DD HH:MM · freed 3 MB"
  ASSERT_GT(rest.size(), 16u);
  EXPECT_EQ(rest[4], '-');
  EXPECT_EQ(rest[10], ' ');
  EXPECT_EQ(rest[13], ':');
  EXPECT_EQ(rest.substr(16), " · freed 3 MB\n  result:    " + result + "\n");
  EXPECT_FALSE(PathExists(home / "Library/Caches/com.x"));
  EXPECT_EQ(tools.Calls("notify-send"),
            (std::vector<std::vector<std::string>>{{"Tarvolk 智能清理", result}}));
}

TEST_F(SmartCmd, RunWithNothingToCleanStillReports) {
  // --run works while cleaning is off and does not switch it on. Matching the start and the end
  // separately skips the timestamp between them.
  RunResult r = RunTarvolk({"smartclean", "--run"});
  EXPECT_TRUE(
      r.out.starts_with("running full clean cycle (quarantine into ~/.Trash/tarvolk-*/)...:\n"
                        "  无可清理项——系统很干净 🎉\n"
                        "Smart Cleaning: off\n"
                        "  trash rule: off\n"
                        "  last run:  "))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(" · freed 0 B\n  result:    无可清理项——系统很干净 🎉\n")) << r.out;
}

TEST_F(SmartCmd, BadFlagIsAUsageError) {
  RunResult r = RunTarvolk({"smartclean", "--interval", "soon"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Usage of smartclean:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tarvolk::testing
