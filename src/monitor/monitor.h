// One snapshot of the machine's load: processor use, cores, memory, load
// averages, uptime and the boot volume's space. On macOS the figures come
// from `top`, `sysctl` and `vm_stat`; on Linux from /proc; the volume from
// statvfs on both. A figure whose source fails stays 0; a snapshot never
// fails. No mutable shared state: snapshots may run on several threads.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "platform/os.h"

namespace tarvolk::monitor {

// JSON: cpu, cpu_user, cpu_sys, cores, mem_total, mem_used, mem_wired,
// mem_compressed, load1, load5, load15, uptime_sec, disk_total, disk_avail,
// disk_used (none left out).
struct Stats {
  double CPU = 0;      // percent busy: CPUUser + CPUSys
  double CPUUser = 0;  // percent in user mode
  double CPUSys = 0;   // percent in system mode
  int Cores = 0;       // logical processors
  uint64_t MemTotal = 0;
  uint64_t MemUsed = 0;  // total - (free + speculative + inactive)
  uint64_t MemWired = 0;
  uint64_t MemCompressed = 0;
  double Load1 = 0, Load5 = 0, Load15 = 0;
  int64_t UptimeSec = 0;
  uint64_t DiskTotal = 0;  // bytes of the volume holding "/"
  uint64_t DiskAvail = 0;  // bytes available to the user
  uint64_t DiskUsed = 0;   // DiskTotal - DiskAvail
};
void to_json(nlohmann::ordered_json& j, const Stats& s);

// A snapshot by the backend of the running system. Takes about one second
// (processor use is measured over two samples one second apart).
Stats Snapshot();
// A snapshot by the given system's backend: macOS runs `top -l 2 -n 0 -s
// 1`, `sysctl -n` (hw.ncpu, hw.memsize, vm.loadavg, kern.boottime) and
// `vm_stat`; Linux reads /proc. Both read the volume of "/".
Stats Snapshot(platform::Os os);

// Processor figures from `top` output: the last "CPU usage:" line that
// reads "N% user, N% sys, N% idle" sets CPUUser, CPUSys and CPU; nothing
// when no line matches.
void parseCPU(Stats& s, std::string_view top_output);

// Memory figures from `vm_stat` output (page size from its header, else
// 16384): MemWired, MemCompressed and, when free + speculative + inactive
// is below the already set MemTotal, MemUsed.
void parseVMStat(Stats& s, std::string_view vm_stat_output);

// Load averages from `sysctl -n vm.loadavg` output ("{ 1.5 1.2 0.9 }").
void parseLoad(Stats& s, std::string_view loadavg_output);

// The boot time in Unix seconds from `sysctl -n kern.boottime` output
// ("{ sec = 1700000000, usec = 0 } ..."); nullopt without "sec = N".
std::optional<int64_t> parseBootTime(std::string_view boottime_output);

// Sets the disk figures from the volume's size and available bytes, taking
// the desktop wrapper's figure `override_avail` instead when it lies
// strictly between the volume's available and total bytes.
void applyDisk(Stats& s, uint64_t total, uint64_t avail, int64_t override_avail);

}  // namespace tarvolk::monitor
