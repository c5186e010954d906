// The locations no removal may touch and no custom rule may cover: the
// fixed tables, and the predicates the cleaner and the custom-rule scanner
// share. Locations are compared as the Mac's volumes usually compare names
// (util::FoldName: any letter case, composed or decomposed characters), and
// a location written through one of the macOS system links is protected in
// both spellings. Pure functions of their arguments; thread-safe; no
// file-system access.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"

namespace tarvolk::model {

// The fixed tables, in absolute form. A test may write its own, mapped
// onto temporary folders.
struct ProtectedTables {
  // Protected with everything below them.
  std::vector<std::string> below;
  // Protected as themselves; what lies below is left to the other rules.
  std::vector<std::string> exact;
  // Folders whose entries are users' home folders (each protected as itself).
  std::vector<std::string> homes_in;
  // Links of the system and their targets: a location spelled through one
  // side is also protected in the other spelling.
  std::vector<std::pair<std::string, std::string>> links;
  // Folders below an entry of `below` that it does not cover (the system's
  // caches and logs); an entry of `below` inside one of them covers again.
  std::vector<std::string> below_except = {};
  // Relative to each home: folders protected as themselves, the Trash, and
  // the folders whose contents are never cleaned.
  std::vector<std::string> home_exact = {"Library"};
  std::vector<std::string> home_trash = {".Trash"};
  std::vector<std::string> home_protected = {HomeProtectedSuffixes.begin(),
                                             HomeProtectedSuffixes.end()};
  // Absolute Trash folders (a Trash placed outside the home).
  std::vector<std::string> trash = {};

  bool operator==(const ProtectedTables&) const = default;

  // The Mac's tables: the protected list ("/System" ... "/Volumes/Recovery"),
  // "/", "/Users", "/Library", "/Applications", root's home folders, the
  // system links themselves, the home folders under "/Users" and "/home",
  // and the links /var, /etc and /tmp to /private/... .
  static const ProtectedTables& Fixed();

  // The Linux system's fixed tables: the system folders ("/bin", "/boot",
  // "/etc", "/lib*", "/opt", "/proc", "/root", "/run", "/sbin", "/srv",
  // "/sys", "/usr", "/dev", all of "/var" but its cache and log folders,
  // the systemd journal), "/", "/home", "/media", "/mnt", "/tmp" as
  // themselves, every home folder under "/home", Firefox's profiles folders
  // as themselves and the home's folders of keys and mail with everything
  // below them. The home's XDG folders and Trash are added by the platform
  // layer, which knows them.
  static const ProtectedTables& FixedLinux();
};

// The tables of one home folder, prepared for matching: every entry folded
// (util::FoldName), in both spellings of the system links, with the home
// folder, its folders protected as themselves (Library on the Mac), the
// Trash and the home's protected folders added for each given spelling of the home (the
// home as written and, where the caller resolved it, its real location).
struct Protection {
  std::vector<std::string> below;
  std::vector<std::string> below_except = {};
  std::vector<std::string> exact;
  std::vector<std::string> homes_in;
  std::vector<std::string> trash = {};
  std::vector<std::string> home_protected;

  // `homes` are clean absolute paths; empty ones are skipped.
  static Protection For(const ProtectedTables& tables, const std::vector<std::string>& homes);
};

// True for a clean absolute path that is protected: equal to or below an
// entry of `below`; equal to an entry of `exact`, a home folder or its
// Library folder, or an entry of a homes folder (another user's home); or a
// folder that contains any of those (an ancestor), since removing it would
// remove them too. So "/usr", "/private" and the folder holding the home
// are protected, "/usr/local/x" and "/Library/Caches" are not.
bool IsProtectedIn(const Protection& p, std::string_view clean_path);

// True when the clean path is the Trash folder (in any letter case).
bool IsTrashIn(const Protection& p, std::string_view clean_path);

// True when a folder that admits items for removal (a cleaning root, a
// custom rule's folder) must admit nothing at this place: it is protected or
// holds a protected location (IsProtectedIn), is the Trash (IsTrashIn), or
// lies at or inside one of the home's protected folders or a folder with a
// core system name (SafetyNetHoldsIn). Callers judge such a folder as
// written and at its real place.
bool AdmitsNothingIn(const Protection& p, std::string_view clean_path);

// The location part of the safety net: a segment of the clean path is a
// core system name (SystemCoreNames) in any letter case, or the path is at
// or below one of the home's protected folders in any letter case.
bool SafetyNetHoldsIn(const Protection& p, std::string_view clean_path);

}  // namespace tarvolk::model
