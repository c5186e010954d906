// The app-leftovers category: entries of eleven library folders that belong
// neither to the operating system nor to an installed application. Reads
// the file system only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/apps.h"
#include "inventory/desktop_entries.h"
#include "model/model.h"
#include "platform/places.h"

namespace tarvolk::scan {

// One library folder whose entries are examined.
struct leftoverLocation {
  std::string dir;          // absolute folder
  std::string kind;         // "dir": every entry; "pref": only "*.plist", matched without it
  bool requireDNS = false;  // the name must hold a "." (reverse-domain style)
  std::string label;        // the items' Detail
  // The name less its extension must hold a "." too: the folder's own
  // files ("Cookies.binarycookies", "HSTS.plist") sit beside the
  // applications' "com.vendor.app.binarycookies".
  bool requireDNSStem = false;
};

// The eleven locations below `home` and "/Library", in scan order.
std::vector<leftoverLocation> leftoverLocations(const std::string& home);

// Length of a developer team prefix at the start of the name: eight to
// twelve upper-case letters or digits and a dot; 0 when there is none.
size_t teamPrefix(std::string_view name);

// True for names the operating system owns: a core system name, a UUID,
// anything holding "com.apple", an entry of the fixed system list (any letter
// case), or such a name behind a developer team prefix ("ABCDE12345.").
bool isSystemEntry(std::string_view name);

// The keys of all installed applications gathered for one question: does
// any of them match an entry name? Answers exactly as testing each
// application's BundleKeys::Match in turn, without a pass over every
// application per entry. Immutable once built; thread-safe.
class InstalledKeys {
 public:
  InstalledKeys(const std::vector<inventory::BundleKeys>& installed);  // NOLINT: converts

  // True when some installed application's BundleKeys::Match accepts it.
  bool Match(const inventory::EntryName& entry) const;
  // True when `team` is the signing team of some installed application.
  bool HasTeam(std::string_view team) const;

 private:
  // One set of keys (the Keys or the Norms of every application, 4 bytes
  // or longer), searched in both directions through indexes of 4-byte runs.
  struct Set {
    void Add(const std::string& key);
    bool Overlaps(std::string_view name) const;
    bool keyHolds(std::string_view name) const;

    std::vector<std::string> keys;
    std::string joined;                                             // "\0k1\0k2\0..."
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_prefix;  // first 4 bytes -> keys
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_run;     // any 4 bytes -> joined offsets
  };
  Set keys_, norms_;
  std::vector<std::string> teams_;
};

// True when the entry, as listed or without its team prefix, belongs to one
// of the installed applications, or when its team prefix is the signing
// team of one ("UBF8T346G9.Office" while an application of that team is
// installed).
bool matchAnyInstalled(std::string_view entry, const InstalledKeys& installed);

// The leftover items of the locations against the installed applications,
// in location and name order, sized on util::WorkerCount() threads; items
// below `min_size` (when above 0) are dropped. Folders that cannot be
// listed contribute nothing. Thread-safe.
std::vector<model::Item> scanLeftovers(const std::vector<leftoverLocation>& locations,
                                       const std::vector<inventory::BundleKeys>& installed,
                                       int64_t min_size);

// The app-leftovers category of a scan: scanLeftovers over the home's and
// the system's locations, against inventory::InstalledBundleKeys(). Every
// item has Detail = its location's label and Confidence "high" (an all
// lower-case name with two dots or more) or "medium". Never fails.
std::vector<model::Item> ScanLeftovers(int64_t min_size);

// True for the names of folders that a Linux desktop's own components and
// shared facilities keep in the XDG folders (GNOME, KDE, Xfce..., dconf,
// GTK, sound servers, fonts, icons, the Trash, Flatpak...), in any letter
// case: never an application's leftovers.
bool isDesktopComponent(std::string_view name);

// The keys that mark an installed desktop entry's files: its id with its
// Name, the program its TryExec or Exec runs with its StartupWMClass, and
// its Icon name. Pure.
std::vector<inventory::BundleKeys> desktopEntryKeys(const inventory::DesktopEntry& e);

// True when an executable file named `name`, or its lower-case form, is in
// one of the folders. Reads the disk.
bool onPath(const std::string& name, const std::vector<std::string>& dirs);

// The absolute folders of PATH, in order.
std::vector<std::string> pathDirs();

// The app-leftovers category of a Linux desktop: the folders (not links)
// of $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME whose names
// belong to no installed desktop entry (its id and Name, the program its
// TryExec or Exec runs, its StartupWMClass and Icon, matched as the Mac's
// bundles are), to no program on `path_dirs` and to no desktop component,
// with the Mac's confidence rule; and the folders of ~/.var/app whose
// Flatpak id no installed entry or Flatpak application has ("high"). The
// cache folder is left to user-caches, which lists every entry of it.
// Detail: "configuration", "application data", "application state",
// "Flatpak application data". Sized and filtered as scanLeftovers.
std::vector<model::Item> scanLinuxLeftovers(const platform::Places& places,
                                            const std::vector<inventory::DesktopEntry>& installed,
                                            const std::vector<std::string>& path_dirs,
                                            int64_t min_size);

// scanLinuxLeftovers against the installed desktop entries
// (inventory::linuxApplicationDirs of its home and XDG folders) and the
// folders of PATH.
std::vector<model::Item> ScanLinuxLeftovers(const platform::Places& places, int64_t min_size);

}  // namespace tarvolk::scan
