// The smartclean command: shows and changes the smart-clean settings and
// can run one cycle in this process. It never starts the scheduler.
#include "cli/cmd_smartclean.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/flags.h"
#include "prefs/prefs.h"
#include "smartclean/smartclean.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Wide enough for any Unix second in nanoseconds.
__extension__ using Wide = __int128;

}  // namespace

std::string nextRunText(int64_t next, int64_t now_ns) {
  if (next < 1) return "";
  // The product is taken in 128 bits because a time beyond about 9.2 billion seconds, once in
  // nanoseconds, no longer fits in 64.
  Wide left = static_cast<Wide>(next) * kSecond - now_ns;
  // Only a time already passed is due; one exactly equal to now goes on and reads "(next in 0s)".
  if (left < 0) return " (due now)";
  // Adding half a minute before the truncating division rounds to the nearest minute. With 7530
  // seconds left, 7560 / 60 is 126, shown as "2h6m0s"; with 7529 it is 125, or "2h5m0s". `left` is
  // not negative here, so truncation always rounds down.
  int64_t minutes = static_cast<int64_t>((left + 30 * kSecond) / (60 * kSecond));
  int64_t hours = minutes / 60;
  minutes %= 60;
  std::string text;
  if (hours > 0) {
    text = util::Format("%lldh%lldm0s", static_cast<long long>(hours),
                        static_cast<long long>(minutes));
  } else if (minutes > 0) {
    text = util::Format("%lldm0s", static_cast<long long>(minutes));
  } else {
    text = "0s";
  }
  return " (next in " + text + ")";
}

std::string nextRunText(int64_t next) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock's own tick differs between platforms, so the duration is converted to nanoseconds
  // explicitly.
  return nextRunText(next, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::string humanMB(int64_t bytes) {
  if (bytes >= (int64_t{1} << 30)) {
    // Both sides become doubles before the division, which keeps the fraction: 1610612736 bytes
    // give "1.5 GB". One byte below 2^30 is still "1023 MB".
    return util::Format("%.1f GB", static_cast<double>(bytes) / static_cast<double>(1 << 30));
  }
  if (bytes < (int64_t{1} << 20)) return util::Format("%lld B", static_cast<long long>(bytes));
  return util::Format("%lld MB", static_cast<long long>(bytes >> 20));
}

int cmdSmartclean(const Args& args) {
  FlagSet fs("smartclean");
  bool on, off, run;
  int64_t interval, trash_mb;
  fs.Bool("on", &on, false, "enable Smart Cleaning");
  fs.Bool("off", &off, false, "disable Smart Cleaning");
  // The default -1 stands for "not given". It cannot be 0, because 0 is a real setting for
  // --trash-mb, where it turns the rule off.
  fs.Int("interval", &interval, -1, "full-clean cadence in hours (e.g. 24)");
  fs.Int("trash-mb", &trash_mb, -1, "auto-empty Trash when it exceeds N MB (0 = rule off)");
  fs.Bool("run", &run, false, "run one full clean cycle now and exit");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  // True if at least one setting was named on the command line; a negative number counts as not
  // given.
  const bool change = on || off || interval >= 0 || trash_mb >= 0;
  if (auto read = prefs::Read(); !read) {
    // Changing or cleaning now would overwrite the file or ignore its
    // exclusions: only the status is shown.
    if (change || run) {
      std::cerr << "smartclean: " << read.error().message << "; nothing was changed\n";
      return 1;
    }
    std::cerr << "warning: " << read.error().message << "\n";
  }
  smartclean::Status st = smartclean::Snapshot();
  if (change) {
    std::optional<bool> enabled;  // absent: the stored state stays
    // With both flags given, --off wins, since only `off` decides the value.
    if (off || on) enabled = !off;
    // Every negative interval becomes -1 before it is narrowed, and the trash limit is treated the
    // same way, so SetConfig sees one single mark for "not given".
    auto set = smartclean::SetConfig(enabled, ClampInt(std::max<int64_t>(interval, -1)),
                                     trash_mb < 0 ? -1 : trash_mb);
    if (!set) {
      std::cerr << "smartclean: settings not saved: " << set.error().message << "\n";
      return 1;
    }
    // The status shown below is then the one SetConfig returned, not the snapshot taken before the
    // change.
    st = *set;
  }
  // Comes after the settings are saved, so "--on --run" stores the change first; if saving fails,
  // no cycle runs.
  if (run) {
    std::cout << "running full clean cycle (quarantine into ~/.Trash/tarvolk-*/)...:\n";
    std::cout.flush();
    auto result = smartclean::RunNow();
    if (!result) {
      std::cout.flush();
      std::cerr << "smartclean: " << result.error().message << "\n";
      return 1;
    }
    // An empty text is not a failure: it means another cycle holds the work. The command then goes
    // on to the status and ends with 0.
    if (result->empty()) {
      std::cout << "  a cycle is already running\n";
    } else {
      std::cout << "  " << *result << "\n";
    }
    // The earlier status predates the cycle, so it is taken again to show the new last run and
    // result.
    st = smartclean::Snapshot();
  }
  std::cout << "Smart Cleaning: " << (st.Enabled ? "on" : "off") << "\n";
  if (st.Enabled) {
    // nextRunText() returns nothing for a time below 1, so the line then ends after the cadence.
    std::cout << "  cadence:   every " << st.IntervalHours << "h" << nextRunText(st.NextRun)
              << "\n";
  }
  if (st.TrashMaxMB < 1) {
    std::cout << "  trash rule: off\n";
  } else {
    std::cout << "  trash rule: empty when > " << st.TrashMaxMB << " MB\n";
  }
  if (st.LastRun > 0) {
    std::cout << "  last run:  " << util::LocalDateTime(st.LastRun) << " · freed "
              << humanMB(st.LastFreed) << "\n";
  }
  if (!st.LastResult.empty()) std::cout << "  result:    " << st.LastResult << "\n";
  return 0;
}

}  // namespace tarvolk::cli
