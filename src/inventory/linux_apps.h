// The installed applications of a Linux desktop: the desktop entries that
// a menu shows (Type=Application, neither Hidden nor NoDisplay) of the XDG
// data folders and of Flatpak's and Snap's exports, each with where it
// comes from (a system package, a Flatpak, a Snap, an AppImage or the
// user's own entry), its identifier, version, size, icon and last use.
// Every system folder read is a member of LinuxRoots, so tests point them
// at temporary trees. Reads the disk only; never fails; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/apps.h"
#include "inventory/desktop_entries.h"
#include "inventory/icon_theme.h"
#include "platform/places.h"

namespace tarvolk::inventory {

// The App::Source values of the Linux edition.
inline constexpr std::string_view kSourcePackage = "package";
inline constexpr std::string_view kSourceFlatpak = "flatpak";
inline constexpr std::string_view kSourceSnap = "snap";
inline constexpr std::string_view kSourceAppImage = "appimage";
inline constexpr std::string_view kSourceUser = "user";

// The folders the Linux inventory reads.
struct LinuxRoots {
  std::string home;
  platform::XdgDirs xdg;               // the home's XDG base folders
  std::vector<std::string> data_dirs;  // $XDG_DATA_DIRS, default /usr/local/share:/usr/share
  std::string flatpak_user;            // the user's Flatpak installation (XDG data/flatpak)
  std::string flatpak_system = "/var/lib/flatpak";
  std::string snap = "/snap";            // mounted snaps: NAME/current/meta/snap.yaml
  std::string snapd = "/var/lib/snapd";  // desktop/applications, snaps/NAME_REV.snap
  std::string dpkg = "/var/lib/dpkg";
  std::string pixmaps = "/usr/share/pixmaps";
};

// The roots of this machine for the home folder and XDG variables in use.
// No file access.
LinuxRoots DefaultLinuxRoots();

// The same for the home folder `home` with the XDG folders `xdg`.
LinuxRoots LinuxRootsFor(const std::string& home, const platform::XdgDirs& xdg);

// The desktop-entry folders of the roots, most important first: the
// user's, each data folder's, Flatpak's exports (user, then system), then
// Snap's. No file access. The installed applications the app-leftovers
// scanner knows are read from these too.
std::vector<std::string> linuxApplicationDirs(const LinuxRoots& roots);

// Where the icons of the roots' applications are looked up.
IconPlaces linuxIconPlaces(const LinuxRoots& roots);

// One installed application with what the planner needs beside its App.
struct LinuxApp {
  App app;                    // Path: its desktop file; BundleID: its identifier
  DesktopEntry entry;         // the desktop entry it was read from
  std::string program;        // the program it runs, absolute (found on PATH); empty when unknown
  std::string package;        // the dpkg package that owns its desktop file; empty when unknown
  std::string location;       // Flatpak: its installation folder; Snap: the snap's folder;
                              // AppImage: the AppImage file
  bool user_install = false;  // Flatpak: installed for the user only (--user)
  // The entry of the same name in a system folder that the user's own copy
  // (in the XDG data folder) hides: the application is that one's, and so
  // is its source; empty otherwise.
  std::string shadows;

  // The desktop file that tells where the application comes from.
  const std::string& sourceFile() const { return shadows.empty() ? entry.File : shadows; }
};

// Every application the menu shows, in the order of its desktop entries,
// with its name (in the locale `lang` where the entry has one: LocalName),
// desktop file, source, identifier, program and location; not yet
// described further. Reads the desktop entries only.
std::vector<LinuxApp> linuxAppEntries(const LinuxRoots& roots, std::string_view lang = "");

// The same from the roots' desktop entries as already read
// (linuxDesktopEntries).
std::vector<LinuxApp> linuxAppEntries(std::vector<DesktopEntry> entries, const LinuxRoots& roots,
                                      std::string_view lang = "");

// Fills in the dpkg package, version, size, last use (from the XDG data
// folder's recently-used.xbel) and icon version of each application. One pass over dpkg's
// lists for them all; sizes are measured on util::WorkerCount() threads.
void describeLinuxApps(std::vector<LinuxApp>& apps, const LinuxRoots& roots);

// linuxAppEntries, described, sorted by name ignoring case.
std::vector<LinuxApp> LinuxApplications(const LinuxRoots& roots, std::string_view lang = "");

// The program an entry runs as an absolute path: as written when absolute,
// else found on PATH; empty when unknown.
std::string programOf(const DesktopEntry& e);

// Every installed desktop entry of the roots (NoDisplay ones included:
// they are installed all the same), for telling whose a file is.
std::vector<DesktopEntry> linuxDesktopEntries(const LinuxRoots& roots);

// The applications of the layout in use: InstalledApps() on the Mac,
// LinuxApplications(roots, lang) on Linux (DefaultLinuxRoots() when none
// are given).
std::vector<App> InstalledApplications(std::string_view lang = "",
                                       const std::optional<LinuxRoots>& roots = std::nullopt);

// The icon file (PNG or SVG) of the application whose desktop file is
// `desktop_file`, which must be a "*.desktop" file directly inside one of
// the roots' desktop-entry folders (or one folder below); empty otherwise
// or when it has no icon there. Reads the disk.
std::string LinuxIconFile(const std::string& desktop_file, const LinuxRoots& roots, int want = 64);

}  // namespace tarvolk::inventory
