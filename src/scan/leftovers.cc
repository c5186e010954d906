#include "scan/leftovers.h"

#include <algorithm>
#include <cstring>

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

struct candidate {
  std::string path;
  std::string conf;
  std::string detail;
};

}  // namespace

size_t teamPrefix(std::string_view name) {
  size_t n = 0;
  while (n < name.size() && isUpperOrDigit(name[n])) n++;
  if (n < 8 || n > 12 || n >= name.size() || name[n] != '.') return 0;
  return n + 1;
}

std::vector<leftoverLocation> leftoverLocations(const std::string& home) {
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

bool isSystemEntry(std::string_view name) {
  std::string l = util::Lower(name);
  if (model::IsSystemCoreName(l) || isUUID(name) || l.find("com.apple") != l.npos) return true;
  for (const auto& s : systemEntrySkip()) {
    if (l == s || (s.find('.') != s.npos && util::StartsWith(l, s))) return true;
  }
  size_t team = teamPrefix(name);
  return team > 0 && isSystemEntry(name.substr(team));
}

namespace {

uint32_t prefix4(std::string_view s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

}  // namespace

void InstalledKeys::Set::Add(const std::string& key) {
  // BundleKeys::Match ignores keys under 4 bytes.
  if (key.size() < 4) return;
  auto& same_start = by_prefix[prefix4(key, 0)];
  for (uint32_t k : same_start) {
    if (keys[k] == key) return;
  }
  same_start.push_back(static_cast<uint32_t>(keys.size()));
  keys.push_back(key);
  joined += '\0';
  for (size_t i = 0; i + 4 <= key.size(); i++) {
    by_run[prefix4(key, i)].push_back(static_cast<uint32_t>(joined.size() + i));
  }
  joined += key;
}

bool InstalledKeys::Set::keyHolds(std::string_view name) const {
  if (name.size() < 4) {
    // Names never contain NUL, so no hit spans two keys.
    return memmem(joined.data(), joined.size(), name.data(), name.size()) != nullptr;
  }
  // Every 4-byte run of the name must occur in some key; check the places
  // of its rarest run.
  const std::vector<uint32_t>* rarest = nullptr;
  size_t at = 0;
  for (size_t i = 0; i + 4 <= name.size(); i++) {
    auto it = by_run.find(prefix4(name, i));
    if (it == by_run.end()) return false;
    if (rarest == nullptr || it->second.size() < rarest->size()) {
      rarest = &it->second;
      at = i;
    }
  }
  for (uint32_t pos : *rarest) {
    if (pos >= at && joined.compare(pos - at, name.size(), name) == 0) return true;
  }
  return false;
}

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

InstalledKeys::InstalledKeys(const std::vector<inventory::BundleKeys>& installed) {
  for (const auto& app : installed) {
    for (const auto& k : app.Keys) keys_.Add(k);
    for (const auto& n : app.Norms) norms_.Add(n);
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
  const InstalledKeys keys(installed);
  std::vector<candidate> found;
  for (const auto& loc : locations) {
    auto names = util::ListDir(loc.dir);
    if (!names) continue;
    for (const auto& listed : *names) {
      // Hidden entries are the Finder's and the system's (.DS_Store,
      // .localized, .GlobalPreferences.plist), never an application's.
      if (listed.starts_with('.') || isSystemEntry(listed)) continue;
      std::string name = listed;
      if (loc.kind == "pref") {
        if (!util::EndsWith(util::Lower(name), ".plist")) continue;
        name.resize(name.rfind('.'));
      }
      if (loc.requireDNS && name.find('.') == name.npos) continue;
      if (loc.requireDNSStem && name.find('.') == name.rfind('.')) continue;
      if (matchAnyInstalled(name, keys)) continue;
      bool high = std::count(name.begin(), name.end(), '.') >= 2 && util::Lower(name) == name;
      found.push_back(candidate{util::JoinPath(loc.dir, listed),
                                std::string(high ? model::kHigh : model::kMedium), loc.label});
    }
  }

  std::vector<Item> sized(found.size());
  util::ParallelFor(found.size(), [&](size_t i) {
    auto sc = util::DirSize(found[i].path);
    sized[i] =
        Item{found[i].path, sc.bytes, sc.files, "app-leftovers", found[i].detail, found[i].conf};
  });
  if (min_size > 0) {
    std::erase_if(sized, [&](const Item& it) { return it.Size < min_size; });
  }
  return sized;
}

std::vector<Item> ScanLeftovers(int64_t min_size) {
  return scanLeftovers(leftoverLocations(util::Home()), inventory::InstalledBundleKeys(), min_size);
}

}  // namespace tarvolk::scan
