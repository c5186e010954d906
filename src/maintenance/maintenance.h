// The fixed catalogue of macOS upkeep tasks and the two ways of running
// one: directly as the current user, or as one shell line behind the
// administrator authorisation prompt. No state; every operation may run on
// several threads at once and blocks its thread until the commands end.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarvolk::maintenance {

// One catalogue entry.
struct Task {
  std::string Name;   // lower-case, hyphenated identifier
  std::string Goal;   // one sentence for the user (Chinese)
  std::string Desc;   // short English description, also the prompt text
  bool Sudo = false;  // needs administrator rights
  std::vector<std::vector<std::string>> Commands;  // program + arguments, in order
};

// What one run of a task did. JSON: name, status, output (left out when
// empty), suggest (left out when empty), elapsed_ms (left out when 0).
struct Result {
  std::string Name;
  std::string Status;  // "ok", "failed", "needs-sudo", "canceled"
  std::string Output;
  std::string Suggest;
  int64_t ElapsedMS = 0;
};
void to_json(nlohmann::ordered_json& j, const Result& r);

// The catalogue in its fixed order, as a fresh copy.
std::vector<Task> Tasks();

// The task named exactly `name` (case-sensitive), or nullopt.
std::optional<Task> Find(const std::string& name);

// Each command's arguments joined with spaces, the commands joined with
// " && ": "dscacheutil -flushcache && killall -HUP mDNSResponder".
std::string CmdLine(const Task& t);

// Each command's arguments joined with single spaces.
std::vector<std::string> commandNames(const std::vector<std::vector<std::string>>& commands);

// Runs the task's commands one after another as the current user, each
// with standard output and error captured together and no time limit; a
// failing command does not stop the next. A task needing administrator
// rights runs only when the effective user is root; otherwise nothing is
// started and the result is "needs-sudo" with the commands to type.
Result Run(const Task& t);

// Run, deciding administrator rights by `as_root` instead of the process's
// user id.
Result runAs(const Task& t, bool as_root);

// Runs the whole task as one shell line (commands joined with " && ")
// through `osascript` "do shell script ... with administrator privileges",
// which asks for a password with a prompt naming the task. A dismissed
// dialog is "canceled"; any other failure "failed" with the reason.
Result RunPrivileged(const Task& t);

// True when an osascript outcome means the password dialog was dismissed:
// "User canceled" or "(-128)" in the captured text, or "-128" in the error.
bool dismissed(const std::string& output, const std::string& error);

// The AppleScript text RunPrivileged hands to osascript.
std::string privilegedScript(const Task& t);

// The catalogue as printable text: "Maintenance tasks:" and two lines per
// task (name, description, " (sudo)" mark; the goal).
std::string List();

}  // namespace tarvolk::maintenance
