// The smart clean: a background loop that, while enabled in the
// preferences, empties an over-full Trash and, once its interval has passed,
// quarantines what the safe junk categories hold. Results are recorded in
// the preferences and shown as a notification. A run and a Trash emptying
// never overlap within one process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "prefs/prefs.h"
#include "util/error.h"

namespace tarvolk::smartclean {

// The smart clean's state for the front ends. JSON: every field, always.
struct Status {
  bool Enabled = false;
  int IntervalHours = 0;  // the effective interval while enabled
  int64_t TrashMaxMB = 0;
  int64_t LastRun = 0;
  int64_t LastTrashRun = 0;
  std::string LastResult;
  int64_t LastFreed = 0;
  int64_t NextRun = 0;   // LastRun + interval while enabled, else 0
  bool Running = false;  // a run or Trash emptying is in progress here

  bool operator==(const Status&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Status& s);

// The notification title of every result.
inline constexpr const char* kNotifyTitle = "Tarvolk 智能清理";

// The categories a run scans, in order.
const std::vector<std::string>& safeCats();

// Starts the background loop: a tick every 10 minutes, the first one 10
// minutes from now. Returns the stop operation, which waits for a tick in
// progress to finish; calling it again does nothing. Dropping it without
// calling it leaves the loop running for the life of the process.
std::function<void()> Start();

// The current status (reads the preferences). Thread-safe.
Status Snapshot();

// Stores the settings and returns the new status: `enabled` unless absent;
// an interval below 0 leaves it, 0 stores 24, above 0 stores it; a Trash
// limit below 0 leaves it, 0 or more stores it (0 switches the rule off).
// What is left is read inside the one serialised preferences cycle, so a
// concurrent change of another setting is kept. Thread-safe. The error of
// prefs::Update when the preferences cannot be read (nothing is stored) or
// written.
Result<Status> SetConfig(std::optional<bool> enabled, int intervalHours, int64_t trashMaxMB);

// What a run started now would move, by category in scan order: the items
// of the safe categories that the rules allow and the executor's dry run of
// them. Moves nothing.
struct CategoryPlan {
  std::string Category;
  int Items = 0;
  int64_t Bytes = 0;  // the items' sizes (a folder listed twice counts twice)
};
struct Plan {
  std::vector<CategoryPlan> Categories;  // only categories with items
  int Items = 0;                         // what the dry run would move
  int64_t Bytes = 0;                     // of it, each byte once
  std::string Into;                      // the Trash, where the quarantine folder goes
};

// The plan of a run now. Fails when the preferences cannot be read (their
// exclusions would be lost), as a run does.
Result<Plan> PlanNow();

// Runs one clean cycle on the caller's thread; its result text, or empty
// when a run or Trash emptying is already in progress in this process.
// Fails without cleaning when the preferences cannot be read (their
// exclusions would be lost), and when the result cannot be recorded.
Result<std::string> RunNow();

// --- internal, exposed for tests ---

// Calls `fn` every `period` on one background thread until the returned
// stop operation is called; the first call comes one period after the
// start, and a call never overlaps the one before (late ticks are dropped).
std::function<void()> startTicker(std::chrono::steady_clock::duration period,
                                  std::function<void()> fn);

// One wake-up at Unix time `now`: the Trash rule, then the interval.
// Nothing happens while the preferences cannot be read.
void tick(int64_t now);

// One clean cycle: scan the safe categories, quarantine what the rules
// allow, record and notify. Empty text when busy; the errors of RunNow.
Result<std::string> runOnce();

// Empties the Trash for good, records and notifies; nothing when busy or
// when the Trash is empty.
void emptyTrash();

// Records a run's result in the preferences.
Result<void> saveResult(const std::string& text, int64_t freed);

// True while a run or Trash emptying is in progress in this process.
bool isRunning();

// The interval in hours as it is used: values below 1 mean 24.
int effectiveInterval(int hours);

}  // namespace tarvolk::smartclean
