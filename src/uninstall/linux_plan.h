// The uninstall planner of a Linux desktop: from an application (its name,
// identifier, desktop file or AppImage) to what removing it would take
// away. Its own user data in the XDG folders and ~/.var/app and its
// autostart entry are planned like the Mac's leftovers, with the same
// matching and sharing rules; an AppImage or the user's own entry is
// planned like a bundle; a Flatpak, a Snap or a system package is left to
// its own tool, whose command the plan carries. Planning reads the disk,
// may ask the package manager which package owns a file, and never changes
// anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/linux_apps.h"
#include "uninstall/plan.h"
#include "util/error.h"

namespace tarvolk::uninstall {

// The plan for `app` among the applications of `roots`: a "*.desktop"
// path of one of them, else the first whose name, identifier, desktop-file
// id or AppImage path equals `app` ignoring case, else the first whose name
// or identifier contains it ignoring case ("gimp" for org.gimp.GIMP). Items: for an AppImage, the
// AppImage (when it lies in the home folder; else it is kept) and its desktop file; for the user's
// own entry, its desktop file and its program when that lies in the home folder and no other entry
// starts it; then the application's folders and files in the XDG config, data, state and cache
// folders, its Flatpak data folder (~/.var/app/ID) and its autostart entries. Names that the
// desktop itself keeps (scan::isDesktopComponent) are never planned, and
// one named after another program on PATH is kept. Command: `flatpak
// uninstall --user ID` (run by the removal) or `flatpak uninstall ID` (a
// system installation: for the user to run), `snap remove NAME` (run), or
// the package manager's removal of the owning package (packageCommand, for
// the user to run). Running: the processes of its program. The only error
// is "app not found: %s" with `app`. Thread-safe.
Result<Plan> FindLinux(const std::string& app, const inventory::LinuxRoots& roots);

// The command that removes the package `package` with the package manager
// found on PATH, as its owner was found: `sudo apt remove PKG` (dpkg),
// `sudo dnf remove PKG` (rpm), `sudo pacman -R PKG` (pacman); when that
// manager is missing, the first of apt, dnf and pacman on PATH. Empty when
// none is there. Reads PATH.
std::vector<std::string> packageCommand(const std::string& package, std::string_view owner_db);

// The package that owns `file` by the package managers' own query tools
// when dpkg's database does not know it: `rpm -qf --queryformat %{NAME}
// FILE`, then `pacman -Qqo FILE`, each only when on PATH. Sets `db` to
// "rpm" or "pacman". Empty when none answers.
std::string queryOwner(const std::string& file, std::string* db);

// The words of `command` as one shell line for a person to copy
// (util::shWord per word, separated by spaces). Pure.
std::string CommandText(const std::vector<std::string>& command);

// The pgrep pattern of the application's processes: for a Flatpak, a
// command line holding its id between separators; for a Snap, one that
// starts with /snap/NAME/; otherwise one that starts with its program's
// path or base name. Empty when there is nothing to look for.
std::string linuxRunningPattern(const inventory::LinuxApp& app);

}  // namespace tarvolk::uninstall
