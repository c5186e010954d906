// The uninstall planner: from an application name or bundle path to what
// removing it would take away (the bundle, then every file and folder of
// the usual library folders that belongs to it) and which of its processes
// still run. Planning reads the disk and never changes it.
#pragma once

#include <array>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/apps.h"
#include "inventory/linux_apps.h"
#include "model/model.h"
#include "util/error.h"

namespace tarvolk::uninstall {

// A per-user library folder searched for leftovers: `dir` below the home
// folder; `kind` "pref" compares entry names without a trailing ".plist".
struct SearchLocation {
  std::string_view dir;
  std::string_view kind;
};

inline constexpr std::array<SearchLocation, 15> searchLocations = {{
    {"Library/Application Support", "dir"},
    {"Library/Caches", "dir"},
    {"Library/Containers", "dir"},
    {"Library/Group Containers", "dir"},
    {"Library/Cookies", "pref"},
    {"Library/Saved Application State", "dir"},
    {"Library/HTTPStorages", "dir"},
    {"Library/WebKit", "dir"},
    {"Library/Application Scripts", "dir"},
    {"Library/Logs", "dir"},
    {"Library/Preferences", "pref"},
    {"Library/LaunchAgents", "pref"},
    {"Library/Extensions", "dir"},
    {"Library/PreferencePanes", "dir"},
    {"Library/PrivilegedHelperTools", "dir"},
}};

// The machine-wide folders searched after the per-user ones, kind "pref".
inline constexpr std::array<std::string_view, 18> systemSearchDirs = {
    "/Library/Application Support",
    "/Library/Caches",
    "/Library/Containers",
    "/Library/Group Containers",
    "/Library/Preferences",
    "/Library/LaunchAgents",
    "/Library/LaunchDaemons",
    "/Library/Logs",
    "/Library/Extensions",
    "/Library/PreferencePanes",
    "/Library/PrivilegedHelperTools",
    "/Library/ScriptingAdditions",
    "/Library/WebKit",
    "/Library/HTTPStorages",
    "/Library/Saved Application State",
    "/Library/Cookies",
    "/Library/Application Scripts",
    "/Library/Safari/Extensions",
};

// Where Find looks: the application folders searched by name, in order,
// and the machine-wide library folders searched for leftovers, in order.
struct Places {
  std::vector<std::string> app_roots;
  std::vector<std::string> system_dirs;
  // Linux: the folders of the installed applications; unset means
  // inventory::DefaultLinuxRoots() at the time of the call.
  std::optional<inventory::LinuxRoots> linux;
};

// inventory::AppRoots() and systemSearchDirs.
Places DefaultPlaces();

// An entry that matches the application but is not planned for removal:
// it belongs to another installed application too, or is named after the
// vendor part of the application alone (a vendor's folder holds its other
// products). JSON: path, detail, why.
struct KeptItem {
  std::string Path;
  std::string Detail;  // as a leftover item's Detail
  std::string Why;     // "also belongs to NAME (ID)", or why a vendor's name is not enough
  bool operator==(const KeptItem&) const = default;
};
void to_json(nlohmann::ordered_json& j, const KeptItem& k);

// What a caller knows of an entry name beyond the application's keys:
// nullopt to judge it as usual, "" to pass over it (it is not an
// application's at all), or the reason to keep it.
using ForeignCheck = std::function<std::optional<std::string>(std::string_view name)>;

// What uninstalling one application would remove. JSON: app, running (left
// out when empty), items, kept (left out when empty), and on Linux command
// (the words of Command as a shell line) and runs_command, both left out
// when there is no command.
struct Plan {
  inventory::App App;                // LastUsed and IconV left empty
  std::vector<std::string> Running;  // "pid command line" per running process
  std::vector<model::Item> Items;    // the bundle first, then leftovers in search order
  std::vector<KeptItem> Kept;        // matching entries not planned, with the reason
  // Linux: the command of the application's own package tool that removes
  // it (a Flatpak, a Snap, a system package); empty when the items hold the
  // application itself (an AppImage, the user's own entry), and on the Mac.
  std::vector<std::string> Command;
  // True when the removal runs Command itself once confirmed (a Flatpak
  // of the user's installation, a Snap); false when the user must run it
  // (a system package, a Flatpak installed for every user).
  bool RunsCommand = false;

  // Appends a leftover item for every entry directly inside `dir` (name
  // order) that belongs to `keys` and is neither named "com.apple…" nor an
  // operating-system entry (scan::isSystemEntry); with kind "pref" a
  // trailing ".plist" is left out of the comparison. An entry that also
  // belongs to one of `others` (as the leftover scanner matches installed
  // applications, team prefix and signing team included) is listed in
  // Kept instead. An entry named after the vendor part of the
  // application alone (leading words of its name short of the whole, or
  // labels of its identifier before the last: "Google" for Google Drive,
  // com.google.drivefs) holds the vendor's other products too and is never
  // planned whole: a folder (not a link) is searched one level down, where
  // only entries that bear a whole key (BundleKeys::MatchWhole) are planned
  // and every other entry is kept; anything else is kept. Kept entries say
  // why. Planned entries are measured in full. A folder that cannot be
  // listed adds nothing. `foreign`, when set, judges each name first (see
  // ForeignCheck); `label` replaces the folder's last component in the
  // items' Detail ("FOLDER/NAME").
  void scanDir(const std::string& dir, std::string_view kind, const inventory::BundleKeys& keys,
               const std::vector<inventory::BundleKeys>& others = {},
               const ForeignCheck& foreign = {}, std::string_view label = "");
};
void to_json(nlohmann::ordered_json& j, const Plan& p);

// The removal plan of the application `app`. On the Linux layout, the
// plan of FindLinux with `places.linux` (see uninstall/linux_plan.h). On
// the Mac: a path ending in ".app" at
// which something exists (made absolute against the working folder), else
// the bundle that findApp names. Leftovers are searched in the home
// folder's searchLocations, then in `places.system_dirs`. Entries that
// also belong to another application installed in `places.app_roots` are
// kept (Plan::Kept); any bundle there but this one is another application,
// whatever its identifier (a copy, or an application sharing it). Running
// processes are those whose program is the bundle's executable (its path
// inside the bundle starts the command line), this process left out. The
// only error is "app not found: %s" with `app` as passed (also for an
// empty `app`). Reads the disk and runs `pgrep`; thread-safe.
Result<Plan> Find(const std::string& app, const Places& places = DefaultPlaces());

// The first bundle in `roots` (root order, then name order) whose name
// without ".app" equals `name` ignoring case, else the first whose name
// contains it ignoring case; "app not found: %s" otherwise.
Result<std::string> findApp(const std::string& name, const std::vector<std::string>& roots);

// The entries of `root` whose names end in ".app", joined to it, in name
// order; none when the root cannot be listed.
std::vector<std::string> listApps(const std::string& root);

// The bundle's path and, when it differs, its real place: where its
// running program may have been started from.
std::vector<std::string> BundlePlaces(const std::string& bundle);

// What exists at `path` as an absolute path in clean form, which is the
// form the cleaner judges and acts on. Empty when nothing is there, when
// that form names another entry than `path` (a ".." after a link) or the
// working folder is unknown: a plan must name exactly what was found.
std::string AbsoluteAsFound(const std::string& path);

// `text` with every character that a pgrep pattern treats specially
// escaped, so that it matches itself only.
std::string literalPattern(std::string_view text);

// The pgrep pattern of processes running the program `executable` of the
// bundle at `bundle`: a command line that starts with the program's path
// inside the bundle (or inside the bundle's real location), followed by a
// space or nothing.
std::string runningPattern(const std::string& bundle, const std::string& executable);

}  // namespace tarvolk::uninstall
