// Machine figures read from the operating system's own files: the Linux
// /proc texts (processor times, memory, load, uptime) and the file-system
// statistics of a volume (statvfs, on every system). The macOS figures come
// from command-line tools instead and are read by the monitor. The parsers
// are pure functions; the readers touch only the files named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tarvolk::platform {

// Cumulative processor times of the "cpu" line of /proc/stat, in ticks.
struct CpuTimes {
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  int cores = 0;  // "cpuN" lines
};

// The first "cpu " line and the count of "cpuN" lines; nullopt without a
// readable "cpu " line.
std::optional<CpuTimes> parseProcStat(std::string_view text);

// Percent of the time between two samples spent in user mode (user + nice)
// and in the kernel (system + irq + softirq); zeros when no time passed.
struct CpuUse {
  double user = 0;
  double sys = 0;
};
CpuUse cpuUse(const CpuTimes& before, const CpuTimes& after);

// Memory figures in bytes from /proc/meminfo: total (MemTotal), used
// (MemTotal - MemAvailable, or - MemFree - Buffers - Cached on kernels
// without MemAvailable), wired (what the kernel cannot page out:
// Unevictable + SUnreclaim + KernelStack + PageTables) and compressed
// (Zswap). nullopt without MemTotal.
struct MemFigures {
  uint64_t total = 0, used = 0, wired = 0, compressed = 0;
};
std::optional<MemFigures> parseMemInfo(std::string_view text);

// The three load averages of /proc/loadavg; nullopt when unreadable.
struct LoadFigures {
  double load1 = 0, load5 = 0, load15 = 0;
};
std::optional<LoadFigures> parseLoadAvg(std::string_view text);

// Whole seconds since boot from /proc/uptime; nullopt when unreadable.
std::optional<int64_t> parseProcUptime(std::string_view text);

// Everything the Linux figures give; a source that cannot be read leaves
// its fields at 0.
struct LinuxFigures {
  CpuUse cpu;
  int cores = 0;
  MemFigures mem;
  LoadFigures load;
  int64_t uptime_sec = 0;
};

// Reads the figures from `proc` ("/proc"), taking two samples of the
// processor times `sample_ms` apart (blocks that long).
LinuxFigures ReadLinuxFigures(const std::string& proc = "/proc", int sample_ms = 1000);

// Size and space available to unprivileged users of the file system
// holding `path`, in bytes; the system's message when statvfs fails.
struct DiskFigures {
  uint64_t total = 0;
  uint64_t avail = 0;
};
Result<DiskFigures> DiskStats(const std::string& path);

}  // namespace tarvolk::platform
