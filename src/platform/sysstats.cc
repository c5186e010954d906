/*
 * Turns the text of Linux's proc files into CPU, memory, load and uptime figures, and asks statvfs
 * for disk space. The parsers work on text alone and reach no file, so they can be run on any
 * sample. ReadLinuxFigures feeds them: it reads the CPU counters twice with a pause between,
 * because they are running totals and only their difference shows current use. A source that can't
 * be read or parsed leaves its part of the result at the default, and the others are still filled
 * in.
 */
#include "platform/sysstats.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sys_error.h"

namespace tarvolk::platform {

namespace {

// Succeeds only when the whole text is one number in range: "12" passes, while "", "12kB" and
// "+12" fail.
bool ParseU64(std::string_view s, uint64_t* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<CpuTimes> parseProcStat(std::string_view text) {
  std::optional<CpuTimes> out;
  int cores = 0;
  for (const auto& line : util::Lines(text)) {
    auto f = util::Fields(line);
    if (f.empty() || !util::StartsWith(f[0], "cpu")) continue;
    if (f[0] != "cpu") {
      cores++;
      continue;
    }
    // The first summary line that parses wins; the loop still runs on to count the per-core lines.
    // Five fields are the name and the counters up to idle.
    if (out || f.size() < 5) continue;
    CpuTimes t;
    uint64_t* order[] = {&t.user,   &t.nice, &t.system,  &t.idle,
                         &t.iowait, &t.irq,  &t.softirq, &t.steal};
    bool ok = true;
    // Stops after eight counters because the guest times that follow are already included in user
    // and nice.
    for (size_t k = 0; k < 8 && k + 1 < f.size(); k++) ok = ok && ParseU64(f[k + 1], order[k]);
    if (ok) out = t;
  }
  if (out) out->cores = cores;
  return out;
}

// Shares of the ticks passed between two samples: with 30 user, 10 system and 60 idle ticks the
// result is 30 and 10 percent. Waiting for I/O and stolen time enlarge the total only. A counter
// that went backwards counts as 0, since the unsigned difference would wrap to a huge value.
CpuUse cpuUse(const CpuTimes& a, const CpuTimes& b) {
  auto d = [](uint64_t x, uint64_t y) { return y >= x ? static_cast<double>(y - x) : 0.0; };
  double user = d(a.user, b.user) + d(a.nice, b.nice);
  double sys = d(a.system, b.system) + d(a.irq, b.irq) + d(a.softirq, b.softirq);
  double total = user + sys + d(a.idle, b.idle) + d(a.iowait, b.iowait) + d(a.steal, b.steal);
  if (total <= 0) return {};
  return CpuUse{user * 100.0 / total, sys * 100.0 / total};
}

std::optional<MemFigures> parseMemInfo(std::string_view text) {
  // "Key:   123 kB" -> bytes; absent keys read as nullopt.
  auto value = [&](std::string_view key) -> std::optional<uint64_t> {
    for (const auto& line : util::Lines(text)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos || std::string_view(line).substr(0, colon) != key) continue;
      auto f = util::Fields(std::string_view(line).substr(colon + 1));
      uint64_t v = 0;
      if (f.empty() || !ParseU64(f[0], &v)) return std::nullopt;
      return f.size() > 1 && f[1] == "kB" ? v * 1024 : v;
    }
    return std::nullopt;
  };
  auto total = value("MemTotal");
  if (!total) return std::nullopt;
  MemFigures m;
  m.total = *total;
  uint64_t spare = 0;
  // The kernel's own estimate is preferred; without it, free memory plus buffers and page cache
  // stands in. With 8000 kB total and 3000 kB available, used is 5000 kB, or 5120000 bytes.
  if (auto avail = value("MemAvailable")) {
    spare = *avail;
  } else {
    spare =
        value("MemFree").value_or(0) + value("Buffers").value_or(0) + value("Cached").value_or(0);
  }
  m.used = spare < m.total ? m.total - spare : 0;
  m.wired = value("Unevictable").value_or(0) + value("SUnreclaim").value_or(0) +
            value("KernelStack").value_or(0) + value("PageTables").value_or(0);
  m.compressed = value("Zswap").value_or(0);
  return m;
}

std::optional<LoadFigures> parseLoadAvg(std::string_view text) {
  auto f = util::Fields(util::TrimView(text));
  LoadFigures l;
  if (f.size() < 3 || !ParseDouble(f[0], &l.load1) || !ParseDouble(f[1], &l.load5) ||
      !ParseDouble(f[2], &l.load15)) {
    return std::nullopt;
  }
  return l;
}

std::optional<int64_t> parseProcUptime(std::string_view text) {
  auto f = util::Fields(util::TrimView(text));
  double up = 0;
  if (f.empty() || !ParseDouble(f[0], &up) || up < 0) return std::nullopt;
  // The fraction is dropped and the second field ignored: "350.75 1200.10" gives 350.
  return static_cast<int64_t>(up);
}

LinuxFigures ReadLinuxFigures(const std::string& proc, int sample_ms) {
  LinuxFigures out;
  auto read = [&](const char* name) { return util::ReadFile(util::JoinPath(proc, name)); };
  auto stat = [&]() -> std::optional<CpuTimes> {
    auto text = read("stat");
    return text ? parseProcStat(*text) : std::nullopt;
  };
  auto before = stat();
  if (before) {
    // Blocks the caller for sample_ms, but only when the first reading succeeded.
    std::this_thread::sleep_for(std::chrono::milliseconds(sample_ms));
    if (auto after = stat()) {
      out.cpu = cpuUse(*before, *after);
      out.cores = after->cores;
    }
  }
  // Used when no per-core line was counted; sysconf may return -1, which the next line turns into
  // 0.
  if (out.cores == 0) out.cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (out.cores < 0) out.cores = 0;
  if (auto text = read("meminfo")) {
    if (auto m = parseMemInfo(*text)) out.mem = *m;
  }
  if (auto text = read("loadavg")) {
    if (auto l = parseLoadAvg(*text)) out.load = *l;
  }
  if (auto text = read("uptime")) {
    if (auto u = parseProcUptime(*text)) out.uptime_sec = *u;
  }
  return out;
}

Result<DiskFigures> DiskStats(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return util::sysFail("statvfs", path, errno);
  // Block counts are in fragments, so f_bsize serves only when the fragment size is 0. The counts
  // are widened before multiplying, as their type may be 32 bits wide.
  uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return DiskFigures{static_cast<uint64_t>(st.f_blocks) * unit,
                     static_cast<uint64_t>(st.f_bavail) * unit};
}

}  // namespace tarvolk::platform
