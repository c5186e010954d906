/*
 * Takes one snapshot of the machine by running macOS tools or copying Linux's ready-made figures,
 * then adds the root volume's space. On macOS each tool's output goes as text to a parser that
 * fills only the fields it can read in one Stats, so a tool that fails leaves zeros behind. The
 * order matters there: hw.memsize has to be stored before vm_stat is parsed, because used memory
 * is worked out from the total. Both systems end in applyDisk, which may replace the volume's
 * available bytes with the desktop wrapper's figure.
 */
#include "monitor/monitor.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/places.h"
#include "platform/sysstats.h"
#include "util/exec.h"
#include "util/strings.h"

namespace tarvolk::monitor {

namespace {

// The processor line's pattern,
//   (\d+(?:\.\d+)?)% user,\s*(\d+(?:\.\d+)?)% sys,\s*(\d+(?:\.\d+)?)% idle
// matched by hand at the leftmost position where it matches (the same
// answer a regex search gives: every part is deterministic). std::regex is
// avoided for its false warnings in sanitizer builds.
class CpuPattern {
 public:
  // Keeps a view only: the text must outlive the matcher and the views that Search hands out.
  explicit CpuPattern(std::string_view s) : s_(s) {}

  // The user and sys numbers of the leftmost match, as written.
  bool Search(std::string_view* user, std::string_view* sys) {
    for (size_t start = 0; start < s_.size(); start++) {
      i_ = start;
      std::string_view idle;
      // Each part moves i_ past what it took, and the first failure sends the search to the next
      // start. A failed try may already have written user or sys, so they have a meaning only when
      // Search returns true.
      if (Number(user) && Lit("% user,") && Spaces() && Number(sys) && Lit("% sys,") && Spaces() &&
          Number(&idle) && Lit("% idle")) {
        return true;
      }
    }
    return false;
  }

 private:
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  size_t Digits(size_t at) const {
    size_t n = 0;
    while (at + n < s_.size() && Digit(s_[at + n])) n++;
    return n;
  }
  bool Number(std::string_view* out) {
    size_t begin = i_, n = Digits(i_);
    if (n == 0) return false;
    i_ += n;
    if (i_ < s_.size() && s_[i_] == '.') {
      // The point is taken only with a digit after it: "12.5%" gives 12.5, while "12.%" gives 12
      // and leaves the point, on which the literal that follows fails.
      if (size_t f = Digits(i_ + 1); f > 0) i_ += 1 + f;
    }
    *out = s_.substr(begin, i_ - begin);
    return true;
  }
  bool Lit(std::string_view lit) {
    if (s_.substr(i_, lit.size()) != lit) return false;
    i_ += lit.size();
    return true;
  }
  bool Spaces() {
    while (i_ < s_.size() &&
           std::string_view(" \t\n\r\f\v").find(s_[i_]) != std::string_view::npos) {
      i_++;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

double ToDouble(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number with other text after it gives 0, not its leading part.
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

template <class T>
std::optional<T> ToInt(std::string_view s) {
  T v{};
  if (!s.empty() && s.front() == '+') return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string Sysctl(const char* name) {
  auto r = util::Exec("sysctl", {"-n", name}, util::QueryOptions());
  // Empty text makes ToInt and parseBootTime give nullopt and leaves parseLoad too few fields, so
  // a failed query changes no figure.
  return r.ok() ? r.output : "";
}

Stats SnapshotMac() {
  Stats s;
  // Two samples a second apart: the time limit leaves room for them.
  if (auto r = util::Exec("top", {"-l", "2", "-n", "0", "-s", "1"}, util::QueryOptions(10000));
      r.ok()) {
    parseCPU(s, r.output);
  }
  if (auto v = ToInt<int>(Sysctl("hw.ncpu"))) s.Cores = *v;
  if (auto v = ToInt<uint64_t>(Sysctl("hw.memsize"))) s.MemTotal = *v;
  if (auto r = util::Exec("vm_stat", {}, util::QueryOptions()); r.ok()) parseVMStat(s, r.output);
  parseLoad(s, Sysctl("vm.loadavg"));
  if (auto boot = parseBootTime(Sysctl("kern.boottime"))) s.UptimeSec = time(nullptr) - *boot;
  return s;
}

Stats SnapshotLinux() {
  Stats s;
  auto f = platform::ReadLinuxFigures();
  s.CPUUser = f.cpu.user;
  s.CPUSys = f.cpu.sys;
  s.CPU = s.CPUUser + s.CPUSys;
  s.Cores = f.cores;
  s.MemTotal = f.mem.total;
  s.MemUsed = f.mem.used;
  s.MemWired = f.mem.wired;
  s.MemCompressed = f.mem.compressed;
  s.Load1 = f.load.load1;
  s.Load5 = f.load.load5;
  s.Load15 = f.load.load15;
  s.UptimeSec = f.uptime_sec;
  return s;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Stats& s) {
  // ordered_json keeps the order of insertion, so the lines below set the order of the keys in the
  // output.
  j = nlohmann::ordered_json::object();
  j["cpu"] = s.CPU;
  j["cpu_user"] = s.CPUUser;
  j["cpu_sys"] = s.CPUSys;
  j["cores"] = s.Cores;
  j["mem_total"] = s.MemTotal;
  j["mem_used"] = s.MemUsed;
  j["mem_wired"] = s.MemWired;
  j["mem_compressed"] = s.MemCompressed;
  j["load1"] = s.Load1;
  j["load5"] = s.Load5;
  j["load15"] = s.Load15;
  j["uptime_sec"] = s.UptimeSec;
  j["disk_total"] = s.DiskTotal;
  j["disk_avail"] = s.DiskAvail;
  j["disk_used"] = s.DiskUsed;
}

void parseCPU(Stats& s, std::string_view top_output) {
  for (const auto& line : util::Lines(top_output)) {
    if (line.find("CPU usage:") == std::string::npos) continue;
    std::string_view user, sys;
    if (!CpuPattern(line).Search(&user, &sys)) continue;
    // The loop goes on after a match, so the second of top's two samples replaces the first.
    s.CPUUser = ToDouble(user);
    s.CPUSys = ToDouble(sys);
    s.CPU = s.CPUUser + s.CPUSys;
  }
}

void parseVMStat(Stats& s, std::string_view out) {
  uint64_t page = 16384;
  constexpr std::string_view kPhrase = "page size of ";
  if (size_t at = out.find(kPhrase); at != std::string_view::npos) {
    std::string_view rest = out.substr(at + kPhrase.size());
    // "page size of 4096 bytes" gives 4096; a number that cannot be read keeps the default.
    if (auto v = ToInt<uint64_t>(rest.substr(0, rest.find(' ')))) page = *v;
  }
  auto lines = util::Lines(out);
  auto value = [&](std::string_view key) -> uint64_t {
    for (const auto& line : lines) {
      if (!util::StartsWith(line, key)) continue;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view v = util::TrimView(std::string_view(line).substr(colon + 1));
      if (!v.empty() && v.back() == '.') v.remove_suffix(1);
      // The counts end in a full stop: "Pages free: 1000." is cut to 1000 and, with pages of 16384
      // bytes, gives 16384000.
      if (auto n = ToInt<uint64_t>(util::TrimView(v))) return *n * page;
    }
    return 0;
  };
  uint64_t spare = value("Pages free") + value("Pages speculative") + value("Pages inactive");
  s.MemWired = value("Pages wired down");
  s.MemCompressed = value("Pages occupied by compressor");
  // A total still at 0 fails this test, so the unsigned subtraction cannot wrap. A total of 16 GB
  // with 6 GB spare gives 10 GB used.
  if (spare < s.MemTotal) s.MemUsed = s.MemTotal - spare;
}

void parseLoad(Stats& s, std::string_view out) {
  std::string_view t = util::TrimView(out);
  while (!t.empty() && (t.front() == '{' || t.front() == '}')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '{' || t.back() == '}')) t.remove_suffix(1);
  auto f = util::Fields(t);
  if (f.size() < 3) return;
  s.Load1 = ToDouble(f[0]);
  s.Load5 = ToDouble(f[1]);
  s.Load15 = ToDouble(f[2]);
}

std::optional<int64_t> parseBootTime(std::string_view out) {
  constexpr std::string_view kSec = "sec = ";
  // The first "sec = " that is a word of its own, not the tail of "usec = ".
  size_t at = out.find(kSec);
  // In "usec = 0, sec = 7" the first hit has a 'u' before it and is passed over, so the result is
  // 7. The cast is there because isalnum is undefined for negative char values.
  while (at != std::string_view::npos && at > 0 &&
         (std::isalnum(static_cast<unsigned char>(out[at - 1])) || out[at - 1] == '_')) {
    at = out.find(kSec, at + 1);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = out.substr(at + kSec.size());
  rest = util::TrimView(rest.substr(0, rest.find_first_of(",}")));
  return ToInt<int64_t>(rest);
}

void applyDisk(Stats& s, uint64_t total, uint64_t avail, int64_t ov) {
  s.DiskTotal = total;
  s.DiskAvail = avail;
  // The sign is tested first, since a negative ov would turn into a huge unsigned number. With
  // total 500, avail 100 and ov 150, available becomes 150 and used 350; an ov of 80 or 500 is
  // ignored.
  if (ov > 0 && avail < static_cast<uint64_t>(ov) && static_cast<uint64_t>(ov) < total) {
    s.DiskAvail = static_cast<uint64_t>(ov);
  }
  s.DiskUsed = s.DiskTotal >= s.DiskAvail ? s.DiskTotal - s.DiskAvail : 0;
}

Stats Snapshot(platform::Os os) {
  Stats s = os == platform::Os::kMac ? SnapshotMac() : SnapshotLinux();
  // Without the volume's figures the disk fields stay 0 and the override is not asked for.
  if (auto d = platform::DiskStats("/"))
    applyDisk(s, d->total, d->avail, platform::SysAvailOverride());
  return s;
}

Stats Snapshot() { return Snapshot(platform::CurrentOs()); }

}  // namespace tarvolk::monitor
