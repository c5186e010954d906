/*
 * Finds what applications that are no longer installed have left behind, on the Mac and on Linux.
 * Both scans go the same way: list fixed folders, drop the names that belong to the system or
 * desktop, drop those that match an installed application, and measure what is left. The matching
 * goes through InstalledKeys, an index that must be filled from the installed applications before
 * the first lookup; it answers whether a name contains a key or a key contains the name. Any
 * doubtful match counts as installed, so the entry is not reported. Nothing is deleted here.
 */
#include "scan/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "inventory/linux_apps.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/pool.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::scan {

using model::Item;

namespace {

// Names of the operating system's own entries; one holding a "." is a
// prefix, one without must equal the whole name. Stored lower-cased.
const std::vector<std::string>& systemEntrySkip() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> names = {"AddressBook",
                                      "AddressBook Images",
                                      "MobileSync",
                                      "SyncServices",
                                      "CallHistory",
                                      "FaceTime",
                                      "Dock",
                                      "Preview",
                                      "ScriptEditor",
                                      "iCloud",
                                      "com.apple",
                                      "apple",
                                      "group.com.apple",
                                      "Apple",
                                      "iLife",
                                      "iWork",
                                      "iTunes",
                                      "Image Capture",
                                      "KeyboardServices",
                                      "Knowledge",
                                      "Suggestions",
                                      "knowledge",
                                      "ub",
                                      "AppleMediaServices",
                                      "com.apple.shared"};
    // isSystemEntry compares against a lower-cased name, so an entry left in mixed case would
    // never match.
    for (auto& n : names) n = util::Lower(n);
    return names;
  }();
  return t;
}

bool isUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The whole name is a UUID (8-4-4-4-12 hexadecimal digits).
bool isUUID(std::string_view name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !isHex(name[i])) return false;
  }
  return true;
}

// An entry judged to be a leftover but not yet measured. Keeping this apart from Item lets the
// costly folder walks wait until all names have been filtered.
struct candidate {
  std::string path;
  std::string conf;
  std::string detail;
};

// The items of the candidates, sized on the worker threads; those below
// `min_size` (when above 0) dropped.
std::vector<Item> sizedItems(const std::vector<candidate>& found, int64_t min_size) {
  // Sized in advance so that each worker writes only its own slot; this needs no lock and keeps
  // the order in which the candidates were found.
  std::vector<Item> sized(found.size());
  util::ParallelFor(found.size(), [&](size_t i) {
    auto sc = util::DirSize(found[i].path);
    sized[i] =
        Item{found[i].path, sc.bytes, sc.files, "app-leftovers", found[i].detail, found[i].conf};
  });
  // Filtering waits until the workers are done, because erasing moves elements and would upset
  // their slots.
  if (min_size > 0) {
    std::erase_if(sized, [&](const Item& it) { return it.Size < min_size; });
  }
  return sized;
}

// The Mac's confidence in a leftover's name: "high" for an all lower-case
// name with two dots or more (reverse-domain style), else "medium".
std::string confidenceOf(const std::string& name) {
  // "com.foo.bar" is high; "com.Foo.bar" (capital letter) and "foo.bar" (one dot) are medium.
  bool high = std::count(name.begin(), name.end(), '.') >= 2 && util::Lower(name) == name;
  return std::string(high ? model::kHigh : model::kMedium);
}

}  // namespace

// Returns the length of a leading team identifier including its dot, or 0 when there is none: 8 to
// 12 capitals or digits followed by a dot. "ABCDE12345.com.foo.app" gives 11, so substr(11) is
// "com.foo.app" and substr(0, 10) the team alone.
size_t teamPrefix(std::string_view name) {
  size_t n = 0;
  while (n < name.size() && isUpperOrDigit(name[n])) n++;
  // The length test comes before name[n], which would otherwise be read past the end for a name
  // made up of capitals and digits only.
  if (n < 8 || n > 12 || n >= name.size() || name[n] != '.') return 0;
  return n + 1;
}

std::vector<leftoverLocation> leftoverLocations(const std::string& home) {
  // Builds a location below the home folder and derives its "~/" label from the same relative
  // path, so the two cannot drift apart. The last two entries of the list lie outside the home and
  // are therefore written out in full.
  auto user = [&](const char* rel, const char* kind, bool dns, bool dns_stem = false) {
    return leftoverLocation{util::JoinPath(home, rel), kind, dns, std::string("~/") + rel,
                            dns_stem};
  };
  return {
      user("Library/Application Support", "dir", true),
      user("Library/Containers", "dir", false),
      user("Library/Group Containers", "dir", false),
      user("Library/Cookies", "dir", false, true),
      user("Library/Saved Application State", "dir", false),
      user("Library/HTTPStorages", "dir", false),
      user("Library/WebKit", "dir", false),
      user("Library/Application Scripts", "dir", false),
      user("Library/Preferences", "pref", true),
      {"/Library/Application Support", "dir", true, "/Library/Application Support"},
      {"/Library/Preferences", "pref", true, "/Library/Preferences"},
  };
}

// True for names that must never be reported as leftovers. It runs before any matching against
// applications, so a system name is skipped even when no installed application accounts for it.
bool isSystemEntry(std::string_view name) {
  std::string l = util::Lower(name);
  if (model::IsSystemCoreName(l) || isUUID(name) || l.find("com.apple") != l.npos) return true;
  for (const auto& s : systemEntrySkip()) {
    if (l == s || (s.find('.') != s.npos && util::StartsWith(l, s))) return true;
  }
  // The rest after a team identifier is judged again as a name of its own: "ABCDE12345.Dock" is
  // skipped because "Dock" is. The recursion ends because each round removes at least nine
  // characters.
  size_t team = teamPrefix(name);
  return team > 0 && isSystemEntry(name.substr(team));
}

namespace {

// Packs four bytes into an integer to serve as a map key. The caller must make sure that at + 4
// does not pass the end. The byte order does not matter, since the values are only compared with
// others made here; memcpy allows any alignment.
uint32_t prefix4(std::string_view s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

}  // namespace

// Files a key in two indexes: by its first four bytes, for finding keys inside a name, and by
// every four-byte run, for finding a name inside a key.
void InstalledKeys::Set::Add(const std::string& key) {
  // BundleKeys::Match ignores keys under 4 bytes.
  if (key.size() < 4) return;
  // Equal keys share their first four bytes, so looking through this one list is enough to detect
  // a duplicate.
  auto& same_start = by_prefix[prefix4(key, 0)];
  for (uint32_t k : same_start) {
    if (keys[k] == key) return;
  }
  same_start.push_back(static_cast<uint32_t>(keys.size()));
  keys.push_back(key);
  // The NUL separates neighbouring keys, so that no match can begin in one and end in the next.
  joined += '\0';
  // Positions are recorded before the key is appended, when joined.size() is exactly where its
  // first byte will land. For a first key "com.foo" the runs "com.", "om.f", "m.fo" and ".foo" get
  // positions 1 to 4. Appending first would shift them all.
  for (size_t i = 0; i + 4 <= key.size(); i++) {
    by_run[prefix4(key, i)].push_back(static_cast<uint32_t>(joined.size() + i));
  }
  joined += key;
}

// Whether some key contains the whole name. Starting from the run with the fewest occurrences
// keeps the number of full comparisons small even when many keys share a common beginning such as
// "com.".
bool InstalledKeys::Set::keyHolds(std::string_view name) const {
  if (name.size() < 4) {
    // Names never contain NUL, so no hit spans two keys.
    return memmem(joined.data(), joined.size(), name.data(), name.size()) != nullptr;
  }
  // Every 4-byte run of the name must occur in some key; check the places
  // of its rarest run.
  const std::vector<uint32_t>* rarest = nullptr;
  // Offset of the rarest run within the name, needed to step back from a hit to where the name
  // would have to start.
  size_t at = 0;
  for (size_t i = 0; i + 4 <= name.size(); i++) {
    auto it = by_run.find(prefix4(name, i));
    // A run that occurs in no key rules the whole name out at once.
    if (it == by_run.end()) return false;
    if (rarest == nullptr || it->second.size() < rarest->size()) {
      rarest = &it->second;
      at = i;
    }
  }
  for (uint32_t pos : *rarest) {
    // With the single key "com.foo.bar" and the name "foo.b", the run "foo." is at position 5 with
    // offset 0, and the five bytes from 5 on are equal. The test pos >= at keeps the unsigned
    // subtraction from wrapping around.
    if (pos >= at && joined.compare(pos - at, name.size(), name) == 0) return true;
  }
  return false;
}

// Looks in both directions: with the key "com.foo.bar", both the shorter name "com.foo" and the
// longer "com.foo.bar.helper" overlap.
bool InstalledKeys::Set::Overlaps(std::string_view name) const {
  if (keyHolds(name)) return true;
  // The name holds a key: only keys starting with the 4 bytes at some
  // position of the name can.
  for (size_t i = 0; i + 4 <= name.size(); i++) {
    auto it = by_prefix.find(prefix4(name, i));
    if (it == by_prefix.end()) continue;
    for (uint32_t k : it->second) {
      if (name.substr(i).starts_with(keys[k])) return true;
    }
  }
  return false;
}

// Keys and norms go into separate sets because Match holds a different form of the entry's name
// against each.
InstalledKeys::InstalledKeys(const std::vector<inventory::BundleKeys>& installed) {
  for (const auto& app : installed) {
    for (const auto& k : app.Keys) keys_.Add(k);
    for (const auto& n : app.Norms) norms_.Add(n);
    // Applications without a team add nothing, so an empty string never stands in the list.
    if (!app.TeamID.empty()) teams_.push_back(app.TeamID);
  }
}

bool InstalledKeys::HasTeam(std::string_view team) const {
  return std::find(teams_.begin(), teams_.end(), team) != teams_.end();
}

bool InstalledKeys::Match(const inventory::EntryName& entry) const {
  if (entry.norm.size() < 3) return false;  // as BundleKeys::Match
  return keys_.Overlaps(entry.lower) || norms_.Overlaps(entry.norm);
}

// Tries the name as it stands first, then splits off a team identifier. For
// "ABCDE12345.com.foo.app" it is enough that an installed application has the team ABCDE12345,
// even under an unrelated name, or that "com.foo.app" matches.
bool matchAnyInstalled(std::string_view entry, const InstalledKeys& installed) {
  if (installed.Match(inventory::EntryName(entry))) return true;
  size_t team = teamPrefix(entry);
  if (team == 0) return false;
  return installed.HasTeam(entry.substr(0, team - 1)) ||
         installed.Match(inventory::EntryName(entry.substr(team)));
}

std::vector<Item> scanLeftovers(const std::vector<leftoverLocation>& locations,
                                const std::vector<inventory::BundleKeys>& installed,
                                int64_t min_size) {
  // Built once for all locations, since indexing every key costs far more than a lookup.
  const InstalledKeys keys(installed);
  std::vector<candidate> found;
  for (const auto& loc : locations) {
    auto names = util::ListDir(loc.dir);
    if (!names) continue;
    for (const auto& listed : *names) {
      // Hidden entries are the Finder's and the system's (.DS_Store,
      // .localized, .GlobalPreferences.plist), never an application's.
      if (listed.starts_with('.') || isSystemEntry(listed)) continue;
      // The stripped copy is used for the tests, while `listed` keeps the real file name from
      // which the path is built.
      std::string name = listed;
      if (loc.kind == "pref") {
        if (!util::EndsWith(util::Lower(name), ".plist")) continue;
        // Cuts the extension, so "com.foo.app.plist" is matched as "com.foo.app". The check above
        // guarantees that there is a dot to find.
        name.resize(name.rfind('.'));
      }
      // Runs after the extension is gone: "foo.plist" has become "foo" and is skipped,
      // "com.foo.plist" still has a dot and stays.
      if (loc.requireDNS && name.find('.') == name.npos) continue;
      // First and last dot are the same when there is one dot or none. The extension accounts for
      // one, so "foo.binarycookies" is skipped and "com.foo.binarycookies" goes on.
      if (loc.requireDNSStem && name.find('.') == name.rfind('.')) continue;
      if (matchAnyInstalled(name, keys)) continue;
      found.push_back(candidate{util::JoinPath(loc.dir, listed), confidenceOf(name), loc.label});
    }
  }
  return sizedItems(found, min_size);
}

std::vector<Item> ScanLeftovers(int64_t min_size) {
  return scanLeftovers(leftoverLocations(util::Home()), inventory::InstalledBundleKeys(), min_size);
}

namespace {

// Names (lower case) of the desktop's own components and shared
// facilities, matched as the whole name or its start.
constexpr std::string_view kComponentPrefixes[] = {"akonadi",
                                                   "applications",
                                                   "autostart",
                                                   "baloo",
                                                   "budgie",
                                                   "cinnamon",
                                                   "dbus",
                                                   "dconf",
                                                   "desktop-directories",
                                                   "enchant",
                                                   "environment.d",
                                                   "evolution",
                                                   "fcitx",
                                                   "flatpak",
                                                   "fontconfig",
                                                   "fonts",
                                                   "gnome",
                                                   "gsettings",
                                                   "gstreamer",
                                                   "gtk",
                                                   "gvfs",
                                                   "ibus",
                                                   "icc",
                                                   "icons",
                                                   "kde",
                                                   "keyrings",
                                                   "kservices",
                                                   "kwin",
                                                   "kxmlgui",
                                                   "lxde",
                                                   "lxqt",
                                                   "lxsession",
                                                   "mate",
                                                   "menus",
                                                   "mime",
                                                   "nautilus",
                                                   "pipewire",
                                                   "plasma",
                                                   "pulse",
                                                   "qt",
                                                   "recently-used",
                                                   "session",
                                                   "snap",
                                                   "sounds",
                                                   "systemd",
                                                   "tarvolk",
                                                   "themes",
                                                   "tracker",
                                                   "trash",
                                                   "user-dirs",
                                                   "wireplumber",
                                                   "xdg-desktop-portal",
                                                   "xfce",
                                                   "xorg",
                                                   "xsettingsd"};

// The folders (not links) of `dir` with names not starting with a dot.
std::vector<std::string> plainFolders(const std::string& dir) {
  std::vector<std::string> out;
  auto names = util::ListDir(dir);
  if (!names) return out;
  for (const auto& n : *names) {
    struct stat st;
    if (n.starts_with('.')) continue;
    if (lstat(util::JoinPath(dir, n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(n);
  }
  return out;
}

}  // namespace

// Tells whether a program of this name can be run from one of the folders. The lower-case form is
// tried too, because a data folder "Foo" may belong to a program "foo".
bool onPath(const std::string& name, const std::vector<std::string>& dirs) {
  const std::string lower = util::Lower(name);
  for (const auto& d : dirs) {
    for (const std::string* n : {&name, &lower}) {
      const std::string p = util::JoinPath(d, *n);
      struct stat st;
      // stat follows links, so a link to a program counts. The regular-file test is needed because
      // access also grants X_OK on folders that may be searched.
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) {
        return true;
      }
    }
  }
  return false;
}

std::vector<std::string> pathDirs() {
  const char* path = std::getenv("PATH");
  std::vector<std::string> dirs;
  for (auto& d : util::Split(path != nullptr ? path : "", ':')) {
    // Empty and relative entries depend on the current directory, so they are left out; an unset
    // PATH gives an empty list.
    if (!d.empty() && d[0] == '/') dirs.push_back(std::move(d));
  }
  return dirs;
}

// Collects the names under which an application may have created its folders: id and display name,
// program and window class, and icon. Each pair becomes a separate set of keys, and a match with
// any one of them keeps a folder from being reported.
std::vector<inventory::BundleKeys> desktopEntryKeys(const inventory::DesktopEntry& e) {
  std::vector<inventory::BundleKeys> keys;
  keys.push_back(inventory::MakeKeys(e.Id, e.Name));
  const std::string prog = inventory::ExecProgram(e.TryExec.empty() ? e.Exec : e.TryExec);
  if (!prog.empty() || !e.WmClass.empty()) keys.push_back(inventory::MakeKeys(prog, e.WmClass));
  // An absolute icon path names an image file rather than the application, so only plain icon
  // names serve as keys.
  if (!e.Icon.empty() && e.Icon[0] != '/') keys.push_back(inventory::MakeKeys(e.Icon, ""));
  return keys;
}

bool isDesktopComponent(std::string_view name) {
  const std::string lower = util::Lower(name);
  for (std::string_view p : kComponentPrefixes) {
    // The start is enough, so "gtk" covers "gtk-3.0" and "qt" covers "qt5ct". A short prefix added
    // to the table also hides every application folder that begins with it.
    if (lower.starts_with(p)) return true;
  }
  return false;
}

// Works in two passes: the configuration, data and state folders, where names have to be matched
// loosely, then the Flatpak data folders, where the id is exact.
std::vector<Item> scanLinuxLeftovers(const platform::Places& places,
                                     const std::vector<inventory::DesktopEntry>& installed,
                                     const std::vector<std::string>& path_dirs, int64_t min_size) {
  std::vector<inventory::BundleKeys> keys;
  for (const auto& e : installed) {
    for (auto& k : desktopEntryKeys(e)) keys.push_back(std::move(k));
  }
  const InstalledKeys match(keys);
  std::vector<candidate> found;
  const std::pair<std::string, const char*> folders[] = {{places.xdg.config, "configuration"},
                                                         {places.xdg.data, "application data"},
                                                         {places.xdg.state, "application state"}};
  for (const auto& [dir, label] : folders) {
    if (dir.empty()) continue;
    for (const auto& name : plainFolders(dir)) {
      if (isDesktopComponent(name) || isSystemEntry(name)) continue;
      // The PATH test comes last because it touches the file system. It keeps the folders of
      // command-line tools, which often have no desktop entry.
      if (match.Match(inventory::EntryName(name)) || onPath(name, path_dirs)) continue;
      found.push_back(candidate{util::JoinPath(dir, name), confidenceOf(name), label});
    }
  }
  // A Flatpak application's data folder is named by its exact id.
  const std::string flatpak_apps[] = {util::JoinPath(places.xdg.data, "flatpak/app"),
                                      "/var/lib/flatpak/app"};
  for (const auto& id : plainFolders(places.flatpak_data)) {
    bool present = false;
    // An application may have further desktop entries below its id: "org.foo.App.Settings" keeps
    // "org.foo.App". The added dot stops "org.foo.Application" from doing the same.
    for (const auto& e : installed) present = present || e.Id == id || e.Id.starts_with(id + ".");
    for (const auto& d : flatpak_apps) present = present || util::Exists(util::JoinPath(d, id));
    if (present) continue;
    // Always high, whatever the spelling, because the folder name was compared as an exact id and
    // not by overlap.
    found.push_back(candidate{util::JoinPath(places.flatpak_data, id), std::string(model::kHigh),
                              "Flatpak application data"});
  }
  return sizedItems(found, min_size);
}

// Gathers the PATH folders and installed desktop entries and hands them over as arguments, so
// scanLinuxLeftovers itself reads neither from the environment.
std::vector<Item> ScanLinuxLeftovers(const platform::Places& places, int64_t min_size) {
  const std::vector<std::string> dirs = pathDirs();
  auto installed =
      inventory::linuxDesktopEntries(inventory::LinuxRootsFor(places.home, places.xdg));
  return scanLinuxLeftovers(places, installed, dirs, min_size);
}

}  // namespace tarvolk::scan
