/*
 * Feeds fixed /proc text to the parsers, then a folder laid out like /proc to the reader that
 * joins them, and last asks the real system about disk space, the executable and folder access.
 * The parsers return an empty optional for text they can't use, so a bad line is not mistaken for
 * a zero reading. Memory figures arrive in kB and are expected in bytes.
 */
#include "platform/sysstats.h"

#include <gtest/gtest.h>

#include "platform/selfinfo.h"
#include "support/support.h"

namespace tarvolk::platform {
namespace {

TEST(SysStats, ParseProcStat) {
  auto t = parseProcStat(
      "cpu  100 20 30 400 5 6 7 8 0 0\n"
      "cpu0 50 10 15 200 2 3 3 4 0 0\n"
      "cpu1 50 10 15 200 3 3 4 4 0 0\n"
      "intr 12345\n"
      "ctxt 99\n");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->user, 100u);
  EXPECT_EQ(t->nice, 20u);
  EXPECT_EQ(t->system, 30u);
  EXPECT_EQ(t->idle, 400u);
  EXPECT_EQ(t->steal, 8u);
  // Counted from the numbered lines cpu0 and cpu1; the summary line "cpu" gives the times but is
  // no core.
  EXPECT_EQ(t->cores, 2);
  EXPECT_FALSE(parseProcStat("intr 5\n").has_value());
  EXPECT_FALSE(parseProcStat("cpu  1 x 3 4\n").has_value());
}

TEST(SysStats, CpuUseBetweenSamples) {
  CpuTimes a{100, 0, 50, 800, 0, 0, 0, 0, 2};
  // The differences are user 30 + nice 10 = 40, system 20 + irq 2 + softirq 3 = 25, and idle 80 +
  // iowait 5 = 85, so the shares are taken of 150.
  CpuTimes b{130, 10, 70, 880, 5, 2, 3, 0, 2};  // 40 user, 25 sys, 85 idle+iowait
  auto u = cpuUse(a, b);
  EXPECT_DOUBLE_EQ(u.user, 40.0 * 100 / 150);
  EXPECT_DOUBLE_EQ(u.sys, 25.0 * 100 / 150);
  // Equal samples make the total difference 0, which must give 0 and not the result of a division
  // by zero.
  auto none = cpuUse(a, a);
  EXPECT_DOUBLE_EQ(none.user, 0);
  EXPECT_DOUBLE_EQ(none.sys, 0);
}

TEST(SysStats, ParseMemInfo) {
  auto m = parseMemInfo(
      "MemTotal:        8000000 kB\n"
      "MemFree:          500000 kB\n"
      "MemAvailable:    3000000 kB\n"
      "Buffers:          100000 kB\n"
      "Cached:          2000000 kB\n"
      "Unevictable:        1000 kB\n"
      "SUnreclaim:        20000 kB\n"
      "KernelStack:        3000 kB\n"
      "PageTables:         4000 kB\n"
      "Zswap:              5000 kB\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->total, 8000000ull * 1024);
  // Total less available: 8000000 - 3000000.
  EXPECT_EQ(m->used, 5000000ull * 1024);
  // Unevictable 1000 + SUnreclaim 20000 + KernelStack 3000 + PageTables 4000.
  EXPECT_EQ(m->wired, 28000ull * 1024);
  EXPECT_EQ(m->compressed, 5000ull * 1024);
  // Older kernels: no MemAvailable.
  auto old = parseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n");
  ASSERT_TRUE(old.has_value());
  // Without MemAvailable, free, buffers and cached are taken off the total: 1000 - 100 - 50 - 250
  // = 600.
  EXPECT_EQ(old->used, 600ull * 1024);
  EXPECT_EQ(old->compressed, 0u);
  EXPECT_FALSE(parseMemInfo("MemFree: 100 kB\n").has_value());
}

TEST(SysStats, LoadAndUptime) {
  auto l = parseLoadAvg("0.52 0.58 0.59 2/345 12345\n");
  ASSERT_TRUE(l.has_value());
  EXPECT_DOUBLE_EQ(l->load1, 0.52);
  EXPECT_DOUBLE_EQ(l->load15, 0.59);
  EXPECT_FALSE(parseLoadAvg("0.5 0.5\n").has_value());
  EXPECT_EQ(parseProcUptime("12345.67 400.00\n"), 12345);
  EXPECT_EQ(parseProcUptime("junk\n"), std::nullopt);
}

TEST(SysStats, ReadsAProcTree) {
  testing::TempDir proc;
  // Eight columns here against ten in the parser test: the last two are optional.
  testing::WriteText(proc / "stat", "cpu  10 0 10 80 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0\n");
  testing::WriteText(proc / "meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
  testing::WriteText(proc / "loadavg", "1.00 2.00 3.00 1/2 3\n");
  testing::WriteText(proc / "uptime", "99.9 1.0\n");
  auto f = ReadLinuxFigures(proc.path(), 0);
  EXPECT_EQ(f.cores, 1);
  EXPECT_DOUBLE_EQ(f.cpu.user, 0);  // the same counters twice: no time passed
  EXPECT_EQ(f.mem.total, 2048u * 1024);
  EXPECT_EQ(f.mem.used, 1024u * 1024);
  EXPECT_DOUBLE_EQ(f.load.load5, 2.0);
  EXPECT_EQ(f.uptime_sec, 99);
  auto missing = DiskStats(proc / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "statvfs " + (proc / "missing") + ": no such file or directory");
  auto d = DiskStats(proc.path());
  ASSERT_TRUE(d.has_value());
  EXPECT_GT(d->total, 0u);
  // A real file system's figures vary by machine, so only their relation is checked.
  EXPECT_LE(d->avail, d->total);
}

TEST(SelfInfo, ExecutableAndFullDiskAccess) {
  // Ties the test binary to the name unit_tests.
  EXPECT_TRUE(ExecutablePath().ends_with("/unit_tests")) << ExecutablePath();
  testing::TempDir home;
  EXPECT_TRUE(FullDiskAccess(home.path()));  // nothing there to refuse
  testing::MakeDir(home / "Library/Mail");
  EXPECT_TRUE(FullDiskAccess(home.path()));
}

}  // namespace
}  // namespace tarvolk::platform
