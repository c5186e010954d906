#include "monitor/monitor.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "support/support.h"
#include "util/fs.h"
#include "util/strings.h"

namespace tarvolk::monitor {
namespace {

using testing::FakeTools;
using Calls = std::vector<std::vector<std::string>>;

TEST(Monitor, ParseCPUTakesTheLastMatchingLine) {
  struct {
    const char* text;
    double user, sys;
  } cases[] = {
      {"Processes: 400 total\nCPU usage: 12.5% user, 7.25% sys, 80.25% idle\n"
       "CPU usage: 3.1% user, 2% sys, 94.9% idle\n",
       3.1, 2},
      {"CPU usage: 12.5% user, 7.25% sys, 80.25% idle\nCPU usage: garbled\n", 12.5, 7.25},
      {"CPU usage: n/a\n", 0, 0},
      {"CPU usage:5% user,\t3.5% sys,91.5% idle", 5, 3.5},        // \s* may be empty or a tab
      {"CPU usage: v1.2.5% user, 1% sys, 97% idle", 2.5, 1},        // leftmost match
      {"CPU usage: 12.% user, 1% sys, 87% idle", 0, 0},             // a fraction needs digits
      {"CPU usage: 12% user, 1% sys, 87%idle", 0, 0},
      {"CPU usage: 7% user, 1% sys, 92% idle, 0% nice", 7, 1},
      {"12.5% user, 7.25% sys, 80.25% idle\n", 0, 0},  // not a "CPU usage:" line
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    // A new Stats for each row, so a line that does not match shows up as zeros and not as the
    // previous row's values.
    Stats s;
    parseCPU(s, c.text);
    EXPECT_DOUBLE_EQ(s.CPUUser, c.user) << c.text;
    EXPECT_DOUBLE_EQ(s.CPUSys, c.sys) << c.text;
    EXPECT_DOUBLE_EQ(s.CPU, c.user + c.sys) << c.text;
  }
}

// Free, inactive and speculative pages count as spare: 1000 + 2000 + 500 = 3500, the figure used
// in the expectations below.
const char* kVMStat4k =
    "Mach Virtual Memory Statistics: (page size of 4096 bytes)\n"
    "Pages free:                               1000.\n"
    "Pages active:                             5000.\n"
    "Pages inactive:                           2000.\n"
    "Pages speculative:                         500.\n"
    "Pages throttled:                             0.\n"
    "Pages wired down:                         3000.\n"
    "Pages occupied by compressor:              400.\n";

TEST(Monitor, ParseVMStat) {
  Stats s;
  // The total must be set before parsing, because used memory is the total less the spare pages:
  // 100000 - 3500 = 96500 pages of 4096 bytes.
  s.MemTotal = 100000ull * 4096;
  parseVMStat(s, kVMStat4k);
  EXPECT_EQ(s.MemUsed, (100000ull - 3500) * 4096);
  EXPECT_EQ(s.MemWired, 3000ull * 4096);
  EXPECT_EQ(s.MemCompressed, 400ull * 4096);

  // No page-size header: 16384-byte pages; a value followed by other text
  // reads as 0, and a later line of the same key is not consulted once one
  // parsed.
  Stats t;
  t.MemTotal = 1ull << 40;
  parseVMStat(t,
              "Pages free: 10.\n"
              "Pages inactive: 20 pages\n"
              "Pages speculative: 5\n"
              "Pages wired down: 7.\n"
              "Pages wired down: 9.\n");
  // The spare pages are 10 + 0 + 5 = 15, as "20 pages" reads as 0 and the final dot is optional.
  // For wired memory the first line, 7, wins over the 9, the reverse of the CPU rule.
  EXPECT_EQ(t.MemUsed, (1ull << 40) - 15 * 16384);
  EXPECT_EQ(t.MemWired, 7ull * 16384);
  EXPECT_EQ(t.MemCompressed, 0u);

  // Nothing in use when the spare pages reach the total.
  Stats u;
  u.MemTotal = 3500ull * 4096;
  parseVMStat(u, kVMStat4k);
  EXPECT_EQ(u.MemUsed, 0u);
  // Wired memory comes from its own line, so it keeps its value even when the used figure is 0.
  EXPECT_EQ(u.MemWired, 3000ull * 4096);
}

TEST(Monitor, ParseLoadAndBootTime) {
  Stats s;
  parseLoad(s, "{ 1.52 2.25 3.75 }\n");
  EXPECT_DOUBLE_EQ(s.Load1, 1.52);
  EXPECT_DOUBLE_EQ(s.Load5, 2.25);
  EXPECT_DOUBLE_EQ(s.Load15, 3.75);
  Stats two;
  // With fewer than three numbers nothing is stored, not even the first.
  parseLoad(two, "{ 1.5 2.5 }");
  EXPECT_DOUBLE_EQ(two.Load1, 0);
  Stats bad;
  // With three fields present, an unreadable one becomes 0 in its own place and its neighbours are
  // kept.
  parseLoad(bad, "{ 1.5 x 2.5 }");
  EXPECT_DOUBLE_EQ(bad.Load1, 1.5);
  EXPECT_DOUBLE_EQ(bad.Load5, 0);
  EXPECT_DOUBLE_EQ(bad.Load15, 2.5);

  // Only the whole seconds count; the microseconds and the written date are ignored.
  EXPECT_EQ(parseBootTime("{ sec = 1700000000, usec = 250000 } Tue Nov 14 22:13:20 2023"),
            1700000000);
  EXPECT_EQ(parseBootTime("{ sec = 1700000000 }"), 1700000000);
  // "usec = 5" contains "sec = 5", which must not be taken for the seconds.
  EXPECT_EQ(parseBootTime("{ usec = 5 }"), std::nullopt);
  EXPECT_EQ(parseBootTime("{ seconds: 17 }"), std::nullopt);
  EXPECT_EQ(parseBootTime("{ sec = , usec = 1 }"), std::nullopt);
  EXPECT_EQ(parseBootTime("{ sec = 12x, usec = 1 }"), std::nullopt);
}

// The override replaces the available space only when it lies strictly between the measured value
// and the total. With 1000 total, 100 available and an override of 300, used becomes 700; an
// override equal to either bound changes nothing.
TEST(Monitor, DiskOverride) {
  struct {
    uint64_t total, avail;
    int64_t ov;
    uint64_t want_avail;
  } cases[] = {
      {1000, 100, 300, 300},  // fresh wrapper figure between avail and total
      {1000, 100, -1, 100},   // no override
      {1000, 100, 1000, 100},  // not below the total
      {1000, 100, 50, 100},    // not above avail
      {1000, 100, 100, 100},
  };
  for (const auto& c : cases) {
    Stats s;
    applyDisk(s, c.total, c.avail, c.ov);
    EXPECT_EQ(s.DiskTotal, c.total);
    EXPECT_EQ(s.DiskAvail, c.want_avail) << c.ov;
    EXPECT_EQ(s.DiskUsed, c.total - c.want_avail) << c.ov;
  }
}

// Zero fields are written out too. The fractional figures print as 0.0 and the whole ones as 0, so
// the text also fixes which are which.
TEST(Monitor, JSONKeysInOrder) {
  Stats s;
  s.CPU = 12.5;
  s.Cores = 2;
  nlohmann::ordered_json j = s;
  EXPECT_EQ(j.dump(),
            "{\"cpu\":12.5,\"cpu_user\":0.0,\"cpu_sys\":0.0,\"cores\":2,\"mem_total\":0,"
            "\"mem_used\":0,\"mem_wired\":0,\"mem_compressed\":0,\"load1\":0.0,\"load5\":0.0,"
            "\"load15\":0.0,\"uptime_sec\":0,\"disk_total\":0,\"disk_avail\":0,\"disk_used\":0}");
}

uint64_t RootTotal() {
  struct statvfs st{};
  EXPECT_EQ(statvfs("/", &st), 0);
  // f_blocks counts units of f_frsize. Widening first keeps the product in 64 bits where f_blocks
  // is a narrower type.
  return static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
}

TEST(Monitor, MacBackendCallsTheToolsAndReadsThem) {
  testing::TempHome home;
  FakeTools tools;
  // Two samples, as top is asked for with -l 2; the second must win, giving 20.25 + 4.75 = 25.
  tools.Add("top",
            "Processes: 1 total\nCPU usage: 10.0% user, 5.5% sys, 84.5% idle\n\n"
            "Processes: 1 total\nCPU usage: 20.25% user, 4.75% sys, 75.0% idle\n");
  int64_t boot = time(nullptr) - 5000;
  // The key is the second argument because sysctl is called with -n first.
  tools.AddScript("sysctl",
                  "case \"$2\" in\n"
                  "  hw.ncpu) echo 8;;\n"
                  "  hw.memsize) echo 17179869184;;\n"
                  "  vm.loadavg) echo '{ 2.10 1.90 1.50 }';;\n"
                  "  kern.boottime) echo '{ sec = " +
                      std::to_string(boot) +
                      ", usec = 0 } Mon Jan  1 00:00:00 2024';;\n"
                      "  *) exit 1;;\n"
                      "esac");
  tools.Add("vm_stat", kVMStat4k);
  Stats s = Snapshot(platform::Os::kMac);
  EXPECT_DOUBLE_EQ(s.CPUUser, 20.25);
  EXPECT_DOUBLE_EQ(s.CPUSys, 4.75);
  EXPECT_DOUBLE_EQ(s.CPU, 25);
  EXPECT_EQ(s.Cores, 8);
  EXPECT_EQ(s.MemTotal, 17179869184u);
  EXPECT_EQ(s.MemUsed, 17179869184u - 3500 * 4096);
  EXPECT_EQ(s.MemWired, 3000u * 4096);
  EXPECT_EQ(s.MemCompressed, 400u * 4096);
  EXPECT_DOUBLE_EQ(s.Load1, 2.10);
  EXPECT_DOUBLE_EQ(s.Load15, 1.50);
  EXPECT_GE(s.UptimeSec, 5000);
  // The margin of 600 seconds allows for a slow run between taking the boot time and the snapshot.
  EXPECT_LE(s.UptimeSec, 5000 + 600);
  EXPECT_EQ(s.DiskTotal, RootTotal());
  EXPECT_EQ(s.DiskUsed, s.DiskTotal - s.DiskAvail);

  EXPECT_EQ(tools.Calls("top"), (Calls{{"-l", "2", "-n", "0", "-s", "1"}}));
  EXPECT_EQ(tools.Calls("sysctl"), (Calls{{"-n", "hw.ncpu"},
                                          {"-n", "hw.memsize"},
                                          {"-n", "vm.loadavg"},
                                          {"-n", "kern.boottime"}}));
  // One call without arguments; Calls{} would mean that vm_stat was not run.
  EXPECT_EQ(tools.Calls("vm_stat"), (Calls{{}}));
}

// Under German or French settings sysctl writes "1,38": the tools run in
// the C locale, whatever the user's language.
TEST(Monitor, MacToolsRunInTheCLocale) {
  testing::TempHome home;
  FakeTools tools;
  tools.AddScript("sysctl",
                  "if [ \"$LC_ALL\" = C ]; then echo '{ 1.38 1.45 2.16 }';"
                  " else echo '{ 1,38 1,45 2,16 }'; fi");
  const char* old = getenv("LC_ALL");
  // Copied before setenv can invalidate the pointer; from then on old is only tested for null,
  // which tells an unset variable from an empty one when restoring.
  std::string saved = old ? old : "";
  for (const char* lang : {"de_DE.UTF-8", "fr_FR.UTF-8", ""}) {
    setenv("LC_ALL", lang, 1);
    Stats s = Snapshot(platform::Os::kMac);
    // EXPECT does not leave the test, so the restoring code below is still reached after a
    // mismatch.
    EXPECT_DOUBLE_EQ(s.Load1, 1.38) << lang;
    EXPECT_DOUBLE_EQ(s.Load15, 2.16) << lang;
  }
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST(Monitor, MacBackendWithFailingToolsKeepsZeros) {
  testing::TempHome home;
  FakeTools tools;
  // The text would parse, but the exit status of 1 means it must be discarded.
  tools.Add("top", "CPU usage: 10.0% user, 5.5% sys, 84.5% idle\n", 1);
  tools.Add("sysctl", "8", 1);
  // vm_stat missing.
  Stats s = Snapshot(platform::Os::kMac);
  EXPECT_DOUBLE_EQ(s.CPU, 0);
  EXPECT_EQ(s.Cores, 0);
  EXPECT_EQ(s.MemTotal, 0u);
  EXPECT_EQ(s.MemUsed, 0u);
  EXPECT_DOUBLE_EQ(s.Load1, 0);
  // Without a boot time the uptime stays 0 instead of being counted from the epoch.
  EXPECT_EQ(s.UptimeSec, 0);
  EXPECT_EQ(s.DiskTotal, RootTotal());
}

// Whole-number fields of /proc files, for comparing with what the snapshot
// read a moment earlier.
uint64_t MemInfoKB(const std::string& key) {
  for (const auto& line : util::Lines(util::ReadFile("/proc/meminfo").value_or(""))) {
    // The colon keeps a key from matching a longer one that begins with it. stoull skips the
    // blanks before the number and stops at the unit after it.
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

TEST(Monitor, LinuxBackendReadsThisMachine) {
  if (!util::Exists("/proc/stat")) GTEST_SKIP() << "no /proc here";
  testing::TempHome home;
  FakeTools tools;  // no macOS tool may be needed
  Stats s = Snapshot(platform::Os::kLinux);
  int cpus = 0;
  for (const auto& line : util::Lines(util::ReadFile("/proc/stat").value_or(""))) {
    // The line starting "cpu " sums up the processors, so just the numbered lines such as cpu0 are
    // counted.
    if (line.starts_with("cpu") && !line.starts_with("cpu ")) cpus++;
  }
  EXPECT_EQ(s.Cores, cpus);
  EXPECT_EQ(s.MemTotal, MemInfoKB("MemTotal") * 1024);
  EXPECT_GT(s.MemUsed, 0u);
  EXPECT_LT(s.MemUsed, s.MemTotal);
  EXPECT_GE(s.CPUUser, 0);
  EXPECT_GE(s.CPUSys, 0);
  EXPECT_LE(s.CPU, 100.0 + 1e-9);
  EXPECT_DOUBLE_EQ(s.CPU, s.CPUUser + s.CPUSys);
  EXPECT_GE(s.Load1, 0);
  double up = std::stod(util::ReadFile("/proc/uptime").value_or("0"));
  EXPECT_GT(s.UptimeSec, 0);
  // /proc/uptime is read after the snapshot, so it can only be equal or later; the 60 seconds
  // allow for a slow machine.
  EXPECT_LE(s.UptimeSec, static_cast<int64_t>(up));
  EXPECT_GE(s.UptimeSec, static_cast<int64_t>(up) - 60);
  EXPECT_EQ(s.DiskTotal, RootTotal());
  EXPECT_GT(s.DiskAvail, 0u);
  EXPECT_EQ(s.DiskUsed, s.DiskTotal - s.DiskAvail);
  EXPECT_TRUE(tools.Calls("top").empty());
}

TEST(Monitor, FreshOverrideReplacesAvailableSpace) {
  testing::TempHome home;
  FakeTools tools;
  Stats before = Snapshot(platform::Os::kMac);  // tools missing: only the disk figures
  // Leaves room for the override: total - 1 must be above the available space and below the total,
  // or it would be ignored.
  ASSERT_GT(before.DiskTotal, before.DiskAvail + 2);
  uint64_t ov = before.DiskTotal - 1;
  // The timestamp is in milliseconds, and the present time makes the saved figure count as fresh.
  int64_t now_ms = static_cast<int64_t>(time(nullptr)) * 1000;
  testing::WriteText(home / "Library/Application Support/tarvolk/sysavail.json",
                     "{\"avail\": " + std::to_string(ov) + ", \"ts\": " + std::to_string(now_ms) +
                         "}");
  Stats s = Snapshot(platform::Os::kMac);
  EXPECT_EQ(s.DiskAvail, ov);
  // The total less (total - 1) is 1, whatever the real free space has become between the two
  // snapshots.
  EXPECT_EQ(s.DiskUsed, 1u);
}

}  // namespace
}  // namespace tarvolk::monitor
