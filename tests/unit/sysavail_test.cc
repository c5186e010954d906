/*
 * Pins down when a stored avail figure counts: the JSON needs a positive number and a ts at most
 * 60 seconds old, and all else, a missing file included, reads as -1.
 */
#include "util/sysavail.h"

#include <gtest/gtest.h>

#include "platform/places.h"
#include "support/support.h"

namespace tarvolk::util {
namespace {

TEST(SysAvail, FreshPositiveFiguresOnly) {
  testing::TempDir t;
  // Milliseconds, passed in instead of read from the clock, so ages are exact: 1800000000000 -
  // 1799999940000 = 60000, the oldest age still accepted.
  const int64_t now = 1'800'000'000'000;
  struct {
    std::string json;
    int64_t want;
  } cases[] = {
      {R"({"avail": 5000, "ts": 1800000000000})", 5000},
      {R"({"avail": 5000, "ts": 1799999940000})", 5000},  // exactly 60 s old
      {R"({"avail": 5000, "ts": 1799999939000})", -1},    // 61 s old
      {R"({"avail": 5000, "ts": 1800000100000})", 5000},  // in the future
      {R"({"avail": 0, "ts": 1800000000000})", -1},
      {R"({"avail": 5000, "ts": 0})", -1},
      {R"({"avail": "5000", "ts": 1800000000000})", -1},
      {R"(not json)", -1},
      {R"([1,2])", -1},
  };
  for (const auto& c : cases) {
    testing::WriteText(t / "s.json", c.json);
    EXPECT_EQ(SysAvailFromFile(t / "s.json", now), c.want) << c.json;
  }
  EXPECT_EQ(SysAvailFromFile(t / "missing.json", now), -1);
}

TEST(SysAvail, PathIsInTheAppDataFolder) {
  testing::TempHome home;
  EXPECT_EQ(platform::SysAvailPath(), home / "Library/Application Support/tarvolk/sysavail.json");
  // The temporary home holds no such file, so this gives the same -1.
  EXPECT_EQ(platform::SysAvailOverride(), -1);
}

}  // namespace
}  // namespace tarvolk::util
