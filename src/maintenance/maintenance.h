// The catalogue of upkeep tasks of the layout in use (seven fixed macOS
// tasks; on Linux seven tasks for the desktop, each built for what this
// system has) and the two ways of running one: directly as the current
// user, or as one shell line behind the administrator authorisation prompt
// (the Mac's only). No state; every operation may run on several threads
// at once and blocks its thread until the commands end.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/places.h"

namespace tarvolk::maintenance {

// One catalogue entry.
struct Task {
  std::string Name;   // lower-case, hyphenated identifier
  std::string Goal;   // one sentence for the user (Chinese)
  std::string Desc;   // short English description, also the prompt text
  bool Sudo = false;  // needs administrator rights
  std::vector<std::vector<std::string>> Commands;  // program + arguments, in order
  // Linux: why the task cannot run on this system (its program is not
  // installed, it has nothing to act on); a run then starts nothing and
  // reports "unavailable" with this text.
  std::string Unavailable = {};
  // Linux: a folder whose entries the task removes through the clean
  // executor (into the quarantine, under the safety rules), after its
  // commands.
  std::string Clears = {};
};

// What one run of a task did. JSON: name, status, output (left out when
// empty), suggest (left out when empty), elapsed_ms (left out when 0).
struct Result {
  std::string Name;
  std::string Status;  // "ok", "failed", "needs-sudo", "canceled", "unavailable"
  std::string Output;
  std::string Suggest;
  int64_t ElapsedMS = 0;
};
void to_json(nlohmann::ordered_json& j, const Result& r);

// The catalogue of the layout in use (platform::LayoutOs) in its fixed
// order, as a fresh copy. On Linux it looks for the programs on PATH and
// for the folders the tasks act on.
std::vector<Task> Tasks();

// The Mac's catalogue whatever the layout: the manual page and the
// completion scripts, made when the program is built, describe it.
std::vector<Task> MacTasks();

// The Linux catalogue for the XDG folders `xdg`: flush-dns (resolvectl),
// rebuild-font-cache (fc-cache), refresh-app-databases (the desktop entry
// and MIME databases of the user, where their folders exist),
// clear-thumbnails, vacuum-user-journal, vacuum-system-journal (needs
// administrator rights) and clean-package-cache (the first of apt-get, dnf
// and pacman found; needs administrator rights). A task whose program is
// not on PATH says so in Unavailable.
std::vector<Task> linuxTasks(const platform::XdgDirs& xdg);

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
// started and the result is "needs-sudo" with the commands to type. An
// unavailable task starts nothing ("unavailable"). A task that clears a
// folder then hands its entries to the clean executor (quarantine) and
// reports what it removed; a removal that fails makes it "failed".
Result Run(const Task& t);

// Run, deciding administrator rights by `as_root` instead of the process's
// user id.
Result runAs(const Task& t, bool as_root);

// Runs the whole task as one shell line (commands joined with " && ")
// through `osascript` "do shell script ... with administrator privileges",
// which asks for a password with a prompt naming the task. A dismissed
// dialog is "canceled"; any other failure "failed" with the reason. Linux
// has no such prompt and rights are never raised there: the task runs as
// Run runs it (as root, or "needs-sudo" with the commands to type).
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
