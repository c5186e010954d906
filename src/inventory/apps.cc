/*
 * Lists application bundles under root folders and tells by name whose file a library entry is.
 * One route describes each bundle in full, on several threads, and sorts the result by name. The
 * other gathers names, identifiers and signing teams, turns the first two into lower-cased and
 * normalised keys, and keeps the first bundle for each identifier and name pair. An entry name,
 * prepared once, is then tested against those keys. A root that cannot be listed adds nothing.
 */
#include "inventory/apps.h"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "inventory/codesign.h"
#include "platform/bundle.h"
#include "platform/system.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/pool.h"
#include "util/strings.h"
#include "util/walk.h"

namespace tarvolk::inventory {

void to_json(nlohmann::ordered_json& j, const App& a) {
  j = nlohmann::ordered_json::object();
  j["name"] = a.Name;
  j["path"] = a.Path;
  j["bundle_id"] = a.BundleID;
  if (!a.Version.empty()) j["version"] = a.Version;
  j["size"] = a.Size;
  if (!a.LastUsed.empty()) j["last_used"] = a.LastUsed;
  j["source"] = a.Source;
  if (a.IconV != 0) j["icon_v"] = a.IconV;
}

EntryName::EntryName(std::string_view entry)
    : lower(util::Lower(entry)), norm(util::Normalize(entry)) {}

namespace {

constexpr std::string_view kAppSuffix = ".app";

// Appends `v` unless it is empty or already present.
void addDistinct(std::vector<std::string>& list, std::string v) {
  if (v.empty() || std::find(list.begin(), list.end(), v) != list.end()) return;
  list.push_back(std::move(v));
}

// Either text contains the other (plain substring tests).
bool overlaps(std::string_view a, std::string_view b) {
  // Only the shorter text can lie inside the longer, so one search is enough; at equal sizes this
  // is equality. An empty text lies in everything, so callers check lengths first.
  return a.size() >= b.size() ? a.find(b) != a.npos : b.find(a) != b.npos;
}

bool isBundleName(std::string_view name) {
  return name.size() >= kAppSuffix.size() && util::EndsWith(name, kAppSuffix);
}

// lstat keeps a symbolic link from counting as a folder, so InstalledBundles does not follow a
// linked subfolder out of the root.
bool isPlainDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

App describe(const std::string& path) {
  App a;
  a.Name = platform::AppName(path);
  a.Path = path;
  a.BundleID = platform::BundleID(path);
  a.Version = platform::BundleVersion(path);
  a.Source = AppSource(path);
  a.Size = util::DirSize(path).bytes;
  a.LastUsed = platform::LastUsed(path);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) a.IconV = static_cast<int64_t>(st.st_mtime);
  return a;
}

}  // namespace

BundleKeys MakeKeys(std::string_view bid, std::string_view name) {
  BundleKeys k;
  k.BundleID = util::Lower(bid);
  k.Name = std::string(name);
  std::vector<std::string> keys = {k.BundleID};
  // For com.Acme.Tool named Acme Tool the keys are com.acme.tool, tool, acme.tool and acme tool.
  // With two labels the last two are the whole identifier, so that key needs three or more.
  auto parts = util::Split(k.BundleID, '.');
  if (parts.size() >= 2) keys.push_back(parts.back());
  if (parts.size() >= 3) keys.push_back(parts[parts.size() - 2] + "." + parts.back());
  if (!name.empty()) keys.push_back(util::Lower(name));
  for (const auto& key : keys) addDistinct(k.Keys, key);
  for (const auto& key : keys) addDistinct(k.Norms, util::Normalize(key));
  return k;
}

bool BundleKeys::Match(std::string_view entry) const { return Match(EntryName(entry)); }

bool BundleKeys::Match(const EntryName& entry) const {
  // Very short names ("ab", "a-b") are contained in far too many keys.
  if (entry.norm.size() < 3) return false;
  // Keys under 4 bytes (the "app" of org.foo.app) would match almost anything.
  for (const auto& key : Keys) {
    // The 4-byte limit is on the key, so a shorter text can still match from inside it: the entry
    // "acme" is found in com.acme.tool, while the key "app" is skipped.
    if (key.size() >= 4 && overlaps(entry.lower, key)) return true;
  }
  for (const auto& norm : Norms) {
    if (norm.size() >= 4 && overlaps(entry.norm, norm)) return true;
  }
  return false;
}

bool BundleKeys::MatchWhole(const EntryName& entry) const {
  if (entry.norm.size() < 3) return false;
  for (const auto& key : Keys) {
    // One direction only: "google drive cache" holds the key "google drive", but "google" does not
    // and is refused here, though Match accepts it.
    if (key.size() >= 4 && entry.lower.find(key) != std::string::npos) return true;
  }
  for (const auto& norm : Norms) {
    if (norm.size() >= 4 && entry.norm.find(norm) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> AppRoots() {
  std::vector<std::string> roots = {"/Applications", "/System/Applications"};
  std::string user = util::JoinPath(util::Home(), "Applications");
  if (util::Exists(user)) roots.push_back(user);
  return roots;
}

std::vector<std::string> ListBundles(const std::string& root) {
  std::vector<std::string> out;
  auto names = util::ListDir(root);
  if (!names) return out;
  for (const auto& name : *names) {
    if (isBundleName(name)) out.push_back(util::JoinPath(root, name));
  }
  return out;
}

std::string AppSource(const std::string& path) {
  if (util::StartsWith(path, "/System/")) return "system";
  if (util::StartsWith(path, "/Applications")) return "Applications";
  return "~/Applications";
}

std::vector<App> InstalledApps(const std::vector<std::string>& roots) {
  std::vector<std::string> paths;
  for (const auto& root : roots) {
    for (auto& p : ListBundles(root)) paths.push_back(std::move(p));
  }
  std::vector<App> apps(paths.size());
  // The vector already has its full size and each job writes its own slot, so the workers need no
  // lock and no element moves under them.
  util::ParallelFor(paths.size(), [&](size_t i) { apps[i] = describe(paths[i]); });
  std::vector<std::string> lower(apps.size());
  for (size_t i = 0; i < apps.size(); i++) lower[i] = util::Lower(apps[i].Name);
  std::vector<size_t> order(apps.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Sorts indices because lower is addressed by original position; moving the records during the
  // sort would break that pairing. They are moved once, afterwards.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lower[a] < lower[b]; });
  std::vector<App> sorted;
  sorted.reserve(apps.size());
  for (size_t i : order) sorted.push_back(std::move(apps[i]));
  return sorted;
}

std::vector<InstalledBundle> InstalledBundles(const std::vector<std::string>& roots) {
  std::vector<InstalledBundle> out;
  auto add = [&](const std::string& path) {
    std::string name = platform::AppName(path);
    std::string bid = platform::BundleID(path);
    // Without an identifier the name takes its place, so the bundle still gets keys to match by.
    if (bid.empty()) bid = name;
    out.push_back({path, MakeKeys(bid, name)});
    out.back().Keys.TeamID = BundleTeamID(path);
  };
  for (const auto& root : roots) {
    auto names = util::ListDir(root);
    if (!names) continue;
    for (const auto& name : *names) {
      if (isBundleName(name)) add(util::JoinPath(root, name));
    }
    // Suites install into a folder of their own inside the root.
    for (const auto& name : *names) {
      if (isBundleName(name)) continue;
      std::string sub = util::JoinPath(root, name);
      if (isPlainDir(sub)) {
        for (const auto& p : ListBundles(sub)) add(p);
      }
    }
  }
  return out;
}

std::vector<BundleKeys> InstalledBundleKeys(const std::vector<std::string>& roots) {
  std::vector<BundleKeys> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (auto& b : InstalledBundles(roots)) {
    // A repeated pair is dropped together with its signing team, so the team kept is that of the
    // first bundle listed, even when it is empty.
    if (seen.emplace(b.Keys.BundleID, util::Lower(b.Keys.Name)).second) {
      out.push_back(std::move(b.Keys));
    }
  }
  return out;
}

}  // namespace tarvolk::inventory
