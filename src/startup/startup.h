// The programs that start with the user's login or with the system.
// On the Mac: the launchd jobs, listed from the three launchd folders and
// `launchctl`'s own listings, turned on or off in the user's GUI domain, or
// removed from a system folder through the administrator prompt (moved into
// the user's Trash); jobs whose label belongs to Apple are shown but never
// changed. On Linux: the XDG autostart entries (the user's and the
// system's, a user file overriding the system one of the same name) and the
// systemd units of the user's service manager; a system entry is turned off
// by a user copy, system services are shown but never changed. The layout
// in use (platform::LayoutOs) chooses. No state between calls; every call
// may run on any thread.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tarvolk::startup {

// One startup item. A launchd job file (Kind empty), JSON: path, label,
// program (left out when empty), scope, loaded, disabled, apple. A Linux
// item, JSON: path, label, program (left out when empty), scope, kind,
// state, unit (units only), loaded, disabled, fixed.
struct Item {
  std::string Path;       // the job's property-list file; the autostart file in
                          // effect; "user:UNIT" or "system:UNIT" for a unit
  std::string Label;      // its "Label", else the file name without ".plist";
                          // an entry's Name, else its file name; the unit
  std::string Program;    // "Program", else "ProgramArguments.0"; the Exec
                          // program of an entry; may be empty
  std::string Scope;      // "user", "system-agent" or "system-daemon"; Linux:
                          // "user" or "system"
  bool Loaded = false;    // listed by `launchctl list` (never for system daemons);
                          // Linux: starts at login or boot
  bool Disabled = false;  // recorded as disabled in the user's GUI domain;
                          // Linux: turned off (hidden, disabled or masked)
  bool Apple = false;     // label begins with "com.apple." in any letter case
  // Linux only:
  std::string Kind{};   // "autostart", "service" or "timer"
  std::string State{};  // an entry's "enabled" / "disabled"; a unit's
                        // unit-file state as systemctl reports it
  std::string Unit{};   // the unit's name
  bool Fixed = false;   // shown, never changed here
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
// List() gives the items of the layout in use (Survey's).
std::vector<Item> List();
std::vector<Item> List(const Roots& roots);

// The items of the layout in use, and what could not be listed (on Linux
// when systemctl is missing or has no user instance): one sentence each.
struct Listing {
  std::vector<Item> Items;
  std::vector<std::string> Notes;
};
Listing Survey();

// Where the Linux autostart entries are: the user's configuration folder
// ($XDG_CONFIG_HOME) and the system's ($XDG_CONFIG_DIRS, most important
// first, default /etc/xdg); each holds an "autostart" folder.
struct LinuxRoots {
  std::string ConfigHome;
  std::vector<std::string> ConfigDirs;
};

// The roots of the current home and environment.
LinuxRoots linuxRoots();

// The autostart entries (*.desktop) of the user's and the system's
// folders, one per file name: the user's file, else that of the first
// system folder holding it. Sorted by label.
std::vector<Item> ListAutostart(const LinuxRoots& roots);

// The (unit, state) pairs of `systemctl list-unit-files --no-legend`
// output: the first two fields of each line that has them.
std::vector<std::pair<std::string, std::string>> parseUnitFiles(std::string_view text);

// Whether `unit` may be handed to systemctl: letters, digits and "@._:-",
// not starting with "-", ending in ".service" or ".timer" after at least
// one character.
bool ValidUnit(std::string_view unit);

// The refusal of a unit ValidUnit rejects: "unit name not allowed: %q".
std::string unitRefusal(const std::string& unit);

// The refusal of an item whose name may not reach the tool that would
// change it (labelRefusal, unitRefusal); nothing for Apple's jobs (their
// own refusal comes from SetEnabled) and for autostart entries.
std::optional<std::string> NameRefusal(const Item& it);

// Turns a Linux autostart entry on or off: a user file gets "Hidden=true",
// or loses its Hidden line (and an "X-GNOME-Autostart-enabled=false"
// becomes true), edited in place with every other line kept; a system
// entry is turned off by a copy in the user's folder with "Hidden=true",
// the system file never changes. A user file that after turning on equals
// the system file byte for byte is removed instead. Fails when the file
// cannot be read or written.
Result<void> SetAutostart(const Item& it, bool enabled, const LinuxRoots& roots);

// `it` as a fresh List shows it after a change: the item of the same path,
// or for an autostart entry the one of the same file name (turning a
// system entry off puts a user file in its place); `it` itself when it is
// no longer listed.
Item Reread(const Item& it);

// Turns a user unit on or off: `systemctl --user enable|disable -- UNIT`,
// its failure reported with the tool's words. Runs nothing for a fixed
// unit (a system service, a static or masked one...) or one ValidUnit
// rejects.
Result<void> SetUnit(const Item& it, bool enabled);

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
// commands to type). A Linux item: an autostart entry through
// SetAutostart; a user unit by `systemctl --user enable|disable -- UNIT`,
// whose failure is reported; nothing runs for fixed items (system
// services among them) and units ValidUnit rejects.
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
// last two read "osascript: ERROR: TEXT". On Linux nothing is removed this way (kNotSystem): a
// user's autostart entry goes into the quarantine like other files, system items stay.
std::expected<void, RemoveError> RemovePrivileged(const std::string& path);
std::expected<void, RemoveError> RemovePrivileged(const std::string& path, const Roots& roots);

// The shell line RemovePrivileged runs as root for `it`, moving it to `dest`.
std::string removeScript(const Item& it, const std::string& dest);

}  // namespace tarvolk::startup
