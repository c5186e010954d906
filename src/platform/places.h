// The places of the system whose layout applies: one table per system of
// the folders a scan lists, the folders a clean may act in, the protected
// tables, the Trash and the application's own folders. The scanner, the
// safety rules, the executor, the smart clean and the front ends ask this
// table instead of spelling paths. The layout is the running system's,
// unless TARVOLK_PLATFORM ("macos" or "linux") names another: the tests of
// the Mac behaviour run on Linux with "macos", and a Mac home copied to a
// Linux disk can be inspected the same way. Built afresh from HOME and the
// XDG variables on each call; no file-system access except where a
// function says so; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/protection.h"
#include "platform/os.h"
#include "util/error.h"

namespace tarvolk::platform {

// The layout named by TARVOLK_PLATFORM, or the running system's when it is
// unset or empty. The error, for any other value, is "TARVOLK_PLATFORM
// must be macos or linux, not %q".
Result<Os> LayoutFromEnv();

// LayoutFromEnv, with the running system's layout for an unknown value
// (the command line reports that value before anything runs).
Os LayoutOs();

// The XDG base folders: each variable's value when it is an absolute
// path, else its default below `home` (.cache, .config, .local/share,
// .local/state).
struct XdgDirs {
  std::string cache, config, data, state;
};
XdgDirs Xdg(const std::string& home);

using Labeled = std::pair<std::string, std::string>;  // label, absolute path

// The entries of a folder that a category lists: all of them, or only
// those whose names end with one of `suffixes`; never those named in
// `skip` (counted by another category).
struct EntryFolder {
  std::string folder;
  std::vector<std::string> suffixes;
  std::vector<std::string> skip;
};

// One system's table of places for one home folder.
struct Places {
  Os os = Os::kMac;
  std::string home;
  // The scan categories offered, in report order.
  std::vector<std::string_view> categories;
  std::vector<EntryFolder> user_caches, system_caches, user_logs, saved_state;
  // Folders whose log files, or whose rotated and compressed logs only
  // (never the live ones), are listed, a few levels deep.
  std::vector<std::string> user_log_trees, rotated_logs;
  // Single files listed as user logs when present.
  std::vector<Labeled> log_files;
  // The Mac's system logs (entries of the folders).
  std::vector<EntryFolder> system_logs;
  std::vector<Labeled> developer, ios_backups, mail_junk, photos_junk;
  // The home Trash.
  std::string trash;
  std::string downloads;
  // Lower-case installer extensions of downloads-junk.
  std::vector<std::string> installer_ext;
  // The cleaning roots, in order.
  std::vector<std::string> roots;
  // The protected tables of this system (home-relative entries included).
  model::ProtectedTables tables;
  // The application's data folder (journal, icons, token) and the folder
  // of its preferences file.
  std::string app_data, config;
  // Linux: the XDG base folders, and the folder of Flatpak applications'
  // own data (~/.var/app).
  XdgDirs xdg;
  std::string flatpak_data;
};

// The Mac's places for `home`: exactly the folders of the Mac edition.
Places MacPlaces(const std::string& home);

// The places of a Linux desktop for `home` and its XDG folders.
Places LinuxPlaces(const std::string& home, const XdgDirs& xdg);

// The places of the layout in use (LayoutOs) for the home folder (Home).
Places CurrentPlaces();

// What CurrentPlaces is made from (the layout, the home folder and its XDG
// folders) as one text: while it stays the same, so do the places. Cheap
// beside building them, for callers that keep what they derive.
std::string PlacesKey();

// The existing Trash folders of mounted volumes for this user, as the
// freedesktop.org Trash names them: for each mount point $topdir
// (/proc/self/mounts), $topdir/.Trash/$uid when $topdir/.Trash is a sticky
// folder, and $topdir/.Trash-$uid; folders only, never links. Sorted.
// Reads the disk.
std::vector<std::string> VolumeTrashes();

// True when `path` is named like a volume Trash of this user
// ($topdir/.Trash-$uid or $topdir/.Trash/$uid).
bool IsVolumeTrashName(std::string_view path);

// CurrentPlaces, with the volume Trash folders (VolumeTrashes) among the
// cleaning roots and the Trash folders on Linux. Reads the disk.
Places CurrentPlacesWithVolumes();

// True when the layout in use offers the scan category.
bool OffersCategory(std::string_view name);

// The scan categories of the layout in use, in report order.
std::vector<std::string_view> ScanCategories();

// The home Trash of the layout in use: ~/.Trash on the Mac,
// $XDG_DATA_HOME/Trash on Linux.
std::string TrashDir();

// The application's data folder: ~/Library/Application Support/tarvolk on
// the Mac, $XDG_DATA_HOME/tarvolk on Linux.
std::string AppDataDir();

// The folder of the preferences file: the data folder on the Mac,
// $XDG_CONFIG_HOME/tarvolk on Linux.
std::string ConfigDir();

// AppDataDir()/sysavail.json
std::string SysAvailPath();

// util::SysAvailFromFile(SysAvailPath(), now).
int64_t SysAvailOverride();

}  // namespace tarvolk::platform
