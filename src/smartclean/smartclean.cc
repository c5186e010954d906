/*
 * Wakes on a timer, decides from the stored preferences whether the Trash or the junk categories
 * are due, and hands what is due to the cleaner. The background thread calls tick, which calls
 * emptyTrash and then runOnce; a front end reaches the same runOnce through RunNow. Both claim one
 * busy flag before they touch anything and write their outcome back to the preferences, where the
 * next tick reads the times that decide what is due. PlanNow builds its item list with the same
 * helper as a run, so preview and run choose alike, but it takes no claim and records nothing.
 */
#include "smartclean/smartclean.h"

#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "clean/executor.h"
#include "clean/rules.h"
#include "platform/desktop.h"
#include "platform/places.h"
#include "scan/scan.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sum.h"
#include "util/walk.h"

namespace tarvolk::smartclean {

namespace {

// Ticks come every 600 seconds, so after an emptying the Trash rule sits out about three of them.
constexpr int64_t kTrashPause = 1800;  // seconds between automatic emptyings
constexpr int64_t kMB = 1 << 20;

// Guards only the flag below and is held just long enough to read or flip it, never during a
// clean, so isRunning answers at once while a run is going on.
std::mutex mu;
bool running = false;

// Claims the per-process busy flag; false when it was taken.
bool claim() {
  std::lock_guard lock(mu);
  if (running) return false;
  running = true;
  return true;
}

// Gives the claim back on every way out of a run, early returns included. Create it only after
// claim() returned true: otherwise its destructor would clear a flag that another thread holds.
struct Release {
  ~Release() {
    std::lock_guard lock(mu);
    running = false;
  }
};

int64_t nowUnix() { return static_cast<int64_t>(time(nullptr)); }

// a - b without overflow: times come from a file anyone can edit.
int64_t since(int64_t now, int64_t then) {
  int64_t d;
  if (__builtin_sub_overflow(now, then, &d)) {
    // Overflow needs operands of opposite sign, so the sign of `then` tells the direction. A
    // stored time of INT64_MIN gives the maximum, which counts as long overdue, instead of
    // wrapping to a negative age.
    return then < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return d;
}

int64_t plusSeconds(int64_t t, int64_t secs) {
  int64_t r;
  // Only ever called with a positive number of seconds, so an overflow can only be upwards and the
  // maximum is the right end to stop at.
  if (__builtin_add_overflow(t, secs, &r)) return std::numeric_limits<int64_t>::max();
  return r;
}

std::string trashPath() { return platform::TrashDir(); }

Status statusOf(const prefs::SmartConfig& c, bool busy) {
  Status s;
  s.Enabled = c.Enabled;
  s.IntervalHours = c.IntervalHours;
  s.TrashMaxMB = c.TrashMaxMB;
  s.LastRun = c.LastRun;
  s.LastTrashRun = c.LastTrashRun;
  s.LastResult = c.LastResult;
  s.LastFreed = c.LastFreed;
  s.Running = busy;
  // While disabled, the stored interval is shown as it is and NextRun stays 0. While enabled, a
  // stored 0 shows as 24, and LastRun 1000 gives NextRun 1000 + 24 * 3600 = 87400.
  if (c.Enabled) {
    s.IntervalHours = effectiveInterval(c.IntervalHours);
    s.NextRun = plusSeconds(c.LastRun, int64_t{s.IntervalHours} * 3600);
  }
  return s;
}

// Shared by the thread and the stop operation through a shared_ptr, so it outlives whichever of
// them ends first. `m` guards `stop`; `once` makes repeated stops harmless.
struct Loop {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::thread th;
  std::once_flag once;
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.Enabled;
  j["interval_hours"] = s.IntervalHours;
  j["trash_max_mb"] = s.TrashMaxMB;
  j["last_run"] = s.LastRun;
  j["last_trash_run"] = s.LastTrashRun;
  j["last_result"] = s.LastResult;
  j["last_freed"] = s.LastFreed;
  j["next_run"] = s.NextRun;
  j["running"] = s.Running;
}

const std::vector<std::string>& safeCats() {
  static const std::vector<std::string> cats = {"user-caches", "system-caches", "user-logs",
                                                "system-logs", "developer",     "mail-junk",
                                                "photos-junk", "saved-state"};
  return cats;
}

int effectiveInterval(int hours) { return hours < 1 ? 24 : hours; }

bool isRunning() {
  std::lock_guard lock(mu);
  return running;
}

std::function<void()> startTicker(std::chrono::steady_clock::duration period,
                                  std::function<void()> fn) {
  auto loop = std::make_shared<Loop>();
  // Held while the thread object is stored: the loop takes the lock first,
  // so a stop from inside a tick sees the finished assignment.
  std::unique_lock init(loop->m);
  loop->th = std::thread([loop, period, fn = std::move(fn)] {
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps the rhythm when the wall clock is set; only the time handed to tick
    // follows the wall clock.
    auto next = Clock::now() + period;
    std::unique_lock lock(loop->m);
    for (;;) {
      // True only once `stop` is set, so spurious wake-ups go back to waiting, and a stop
      // requested during a tick is seen here without waiting out the period.
      if (loop->cv.wait_until(lock, next, [&] { return loop->stop; })) return;
      // The lock is dropped for the call so that a stop can set its flag while a tick is still
      // working.
      lock.unlock();
      fn();
      lock.lock();
      next += period;
      // Skips the slots a slow tick has used up but keeps the original grid. With a period of 10
      // minutes, a tick that starts at 10 and ends at 35 is followed by one at 40. The period must
      // be above zero, or this would not end.
      for (auto now = Clock::now(); next <= now;) next += period;
    }
  });
  init.unlock();
  return [loop] {
    std::call_once(loop->once, [&] {
      {
        std::lock_guard lock(loop->m);
        loop->stop = true;
      }
      loop->cv.notify_all();
      // A thread cannot join itself, so a stop from inside a tick lets it go; the thread's own
      // copy of the shared_ptr keeps the state alive until it returns.
      if (loop->th.get_id() == std::this_thread::get_id()) {
        loop->th.detach();  // stopped from inside a tick: the loop ends after it
      } else {
        loop->th.join();
      }
    });
  };
}

std::function<void()> Start() {
  return startTicker(std::chrono::minutes(10), [] { tick(nowUnix()); });
}

Status Snapshot() {
  prefs::Prefs p = prefs::Load();
  return statusOf(p.Smart, isRunning());
}

Result<Status> SetConfig(std::optional<bool> enabled, int intervalHours, int64_t trashMaxMB) {
  auto saved = prefs::Update([&](prefs::Prefs& cur) {
    if (enabled) cur.Smart.Enabled = *enabled;
    if (intervalHours == 0) {
      cur.Smart.IntervalHours = 24;
    } else if (intervalHours > 0) {
      cur.Smart.IntervalHours = intervalHours;
    }
    if (trashMaxMB >= 0) cur.Smart.TrashMaxMB = trashMaxMB;
  });
  if (!saved) return std::unexpected(saved.error());
  return statusOf(saved->Smart, isRunning());
}

Result<std::string> RunNow() { return runOnce(); }

void tick(int64_t now) {
  // A file that cannot be read may hide exclusions or a switched-off
  // setting: the loop waits until it is mended.
  auto p = prefs::Read();
  if (!p) return;
  const prefs::SmartConfig& c = p->Smart;
  if (!c.Enabled) return;
  // An emptying that finds nothing leaves LastTrashRun alone, so the pause counts from the last
  // emptying that was recorded.
  if (c.TrashMaxMB > 0 && since(now, c.LastTrashRun) >= kTrashPause) {
    if (util::DirSize(trashPath()).bytes > util::MegabytesToBytes(c.TrashMaxMB)) emptyTrash();
  }
  // A LastRun of 0 is long past and makes the first tick clean; one in the future gives a negative
  // age and holds runs back until the clock catches up.
  if (since(now, c.LastRun) >= int64_t{effectiveInterval(c.IntervalHours)} * 3600) runOnce();
}

Result<void> saveResult(const std::string& text, int64_t freed) {
  auto saved = prefs::Update([&](prefs::Prefs& p) {
    // Taken when the run ends, so the interval counts from the end of a clean, not from its start.
    p.Smart.LastRun = nowUnix();
    p.Smart.LastResult = text;
    p.Smart.LastFreed = freed;
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

namespace {

// The items a run cleans: the safe categories, scanned with the user's rules
// and exclusions, as far as the rules allow.
std::vector<model::Item> candidates(const prefs::Prefs& p) {
  scan::Options opts;
  opts.Categories = safeCats();
  opts.MinSize = kMB;
  opts.DownloadsDays = 0;
  opts.Custom = p.Custom;
  opts.Excludes = p.Excludes;
  std::vector<model::Item> items;
  for (auto& it : scan::Run(opts)) {
    if (clean::Cleanable(it.Path, it.Category)) items.push_back(std::move(it));
  }
  return items;
}

}  // namespace

Result<Plan> PlanNow() {
  auto read = prefs::Read();
  if (!read) return std::unexpected(read.error());
  const std::vector<model::Item> items = candidates(*read);
  Plan plan;
  for (const auto& it : items) {
    // Relies on the scan's order by category: equal categories are neighbours, so comparing with
    // the last entry is enough. Sizes of 5 and 2 MB in one category followed by 3 MB in another
    // give two entries, 7 and 3 MB.
    if (plan.Categories.empty() || plan.Categories.back().Category != it.Category) {
      plan.Categories.push_back({it.Category, 0, 0});
    }
    plan.Categories.back().Items++;
    plan.Categories.back().Bytes = util::AddSat(plan.Categories.back().Bytes, it.Size);
  }
  // The false makes this the dry run; runOnce passes true with the same mode.
  const clean::Summary dry = clean::Clean(items, clean::kQuarantine, false, {});
  plan.Items = dry.Removed;
  plan.Bytes = dry.Freed;
  plan.Into = trashPath();
  return plan;
}

Result<std::string> runOnce() {
  // Claimed before the preferences are read, so the exclusions used are those in force once this
  // run has its turn.
  if (!claim()) return "";
  Release release;
  auto read = prefs::Read();
  if (!read) return std::unexpected(read.error());
  std::vector<model::Item> items = candidates(*read);
  std::string text;
  int64_t freed = 0;
  if (items.empty()) {
    text = "无可清理项——系统很干净 🎉";
  } else {
    clean::Summary s = clean::Clean(items, clean::kQuarantine, true, {});
    text = util::Format("自动清理 %d 项 · 隔离释放 %s（废纸篓可恢复）", s.Removed,
                        util::HumanSize(s.Freed).c_str());
    if (s.Failed >= 1) text += util::Format(" · %d 项失败", s.Failed);
    if (s.Skipped > 0) text += util::Format(" · 安全网拦截 %d 项", s.Skipped);
    freed = s.Freed;
  }
  // Recorded even when nothing was found, since otherwise LastRun would stay old and every tick
  // would scan again. The notification goes out before a failed save is reported, because the
  // clean has already happened.
  auto saved = saveResult(text, freed);
  platform::Notify(kNotifyTitle, text);
  if (!saved) return Fail(text + "; the result was not recorded: " + saved.error().message);
  return text;
}

void emptyTrash() {
  if (!claim()) return;
  Release release;
  const std::string trash = trashPath();
  util::SizeCount size = util::DirSize(trash);
  if (size.bytes == 0) return;
  model::Item item{trash, size.bytes, size.files, "trash", "", ""};
  clean::Summary s = clean::Clean({item}, clean::kQuarantine, true, {});
  std::string text =
      util::Format("废纸篓超限自动清空 · 释放 %s（不可恢复）", util::HumanSize(s.Freed).c_str());
  (void)prefs::Update([&](prefs::Prefs& p) {  // failures are ignored, as in the loop
    p.Smart.LastTrashRun = nowUnix();
    p.Smart.LastResult = text;
    p.Smart.LastFreed = s.Freed;
  });
  platform::Notify(kNotifyTitle, text);
}

}  // namespace tarvolk::smartclean
