// The launchd jobs that start with the user's login or with the system:
// listed from the three launchd folders and `launchctl`'s own listings,
// turned on or off in the user's GUI domain, or removed from a system
// folder through the administrator prompt (moved into the user's Trash).
// Jobs whose label belongs to Apple are shown but never changed. No state
// between calls; every call may run on any thread.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tarvolk::startup {

// One launchd job file. JSON: path, label, program (left out when empty),
// scope, loaded, disabled, apple.
struct Item {
  std::string Path;       // the job's property-list file
  std::string Label;      // its "Label", else the file name without ".plist"
  std::string Program;    // "Program", else "ProgramArguments.0"; may be empty
  std::string Scope;      // "user", "system-agent" or "system-daemon"
  bool Loaded = false;    // listed by `launchctl list` (never for system daemons)
  bool Disabled = false;  // recorded as disabled in the user's GUI domain
  bool Apple = false;     // label begins with "com.apple." in any letter case
};
void to_json(nlohmann::ordered_json& j, const Item& it);

// Where the job folders are: the home folder (for Library/LaunchAgents) and
// the system library folder ("/Library" on a real system; tests pass a
// temporary folder).
struct Roots {
  std::string Home;
  std::string Library = "/Library";
};

// Home() and "/Library".
Roots defaultRoots();

struct Location {
  std::string Dir;
  std::string Scope;
};

// The folders searched, in order: home/Library/LaunchAgents ("user"),
// Library/LaunchAgents ("system-agent"), Library/LaunchDaemons
// ("system-daemon").
std::vector<Location> locations(const Roots& roots);

// "gui/" and the real user id: the user's GUI domain.
std::string gui();

// Labels of `launchctl list` output: per line with three or more
// white-space-separated fields, the text after the first two (the header
// line contributes "Label").
std::set<std::string> parseLaunchctlList(std::string_view text);

// The records of `launchctl print-disabled` output: per `"key" => value`
// line, true for "disabled" (or "true"), false for "enabled" (or "false");
// other lines record nothing.
std::map<std::string, bool> parseLaunchctlDisabled(std::string_view text);

// Every job file of the three folders, sorted by label (byte order). Never
// fails: unlistable folders, unreadable files and a failing `launchctl`
// leave items out or fields empty. Reads the property lists in-process.
std::vector<Item> List();
std::vector<Item> List(const Roots& roots);

// The item of a fresh List whose Path equals `path` exactly, or the error
// "startup item not found: PATH".
Result<Item> ByPath(const std::string& path);
Result<Item> ByPath(const std::string& path, const Roots& roots);

// Whether `label` may be handed to launchctl: letters, digits, ".", "-" and
// "_" only, and not "." or ".." alone. launchctl reads a job's target as a
// path ("gui/UID/LABEL"), so a label holding "/" or ".." would name
// another domain's job.
bool ValidLabel(std::string_view label);

// The refusal of a label ValidLabel rejects: "job label not allowed: %q".
std::string labelRefusal(const std::string& label);

// Turns the job on (`launchctl enable`, then `bootstrap`) or off (`bootout`,
// then `disable`) in the user's GUI domain; the tool's outcome is not
// checked, so the caller re-lists to see the real state. Fails without
// running anything for Apple's jobs, for labels ValidLabel rejects
// (labelRefusal) and for system daemons (the message then gives the sudo
// commands to type).
Result<void> SetEnabled(const Item& it, bool enabled);

// Why a privileged removal did not happen; callers choose their answer by
// the kind, never by the wording.
enum class RemoveFailure { kNotFound, kNotSystem, kApple, kBadLabel, kCanceled, kFailed };
struct RemoveError {
  std::string message;
  RemoveFailure kind = RemoveFailure::kFailed;
};

// Removes a job file of a system folder through the administrator prompt:
// boots the job out of both domains and moves the file into ~/.Trash under
// a timestamped name. Fails when the path is not listed (kNotFound,
// "startup item not found: ..."), not in a system folder (kNotSystem,
// "privileged removal is only for system-directory items: ..."), is Apple's
// (kApple), has a label ValidLabel rejects (kBadLabel, labelRefusal), when the password dialog is
// dismissed (kCanceled) or osascript fails otherwise, a missing osascript included (kFailed); the
// last two read "osascript: ERROR: TEXT".
std::expected<void, RemoveError> RemovePrivileged(const std::string& path);
std::expected<void, RemoveError> RemovePrivileged(const std::string& path, const Roots& roots);

// The shell line RemovePrivileged runs as root for `it`, moving it to `dest`.
std::string removeScript(const Item& it, const std::string& dest);

}  // namespace tarvolk::startup
