// The installed applications: which bundles exist (with the facts the app
// list shows) and, for telling whose file a library entry is, the name keys
// of every bundle with the one matching rule. Reads the file system only;
// nothing is cached between calls.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::inventory {

// One installed application bundle. JSON: name, path, bundle_id, version
// (left out when empty), size, last_used (left out when empty), source,
// icon_v (left out when 0).
struct App {
  std::string Name;      // bundle folder name less one trailing ".app", case kept
  std::string Path;      // root joined with the entry name
  std::string BundleID;  // CFBundleIdentifier; empty when unreadable
  std::string Version;   // CFBundleShortVersionString; may be empty
  int64_t Size = 0;      // bytes of the regular files below the bundle (links not followed)
  std::string LastUsed;  // "YYYY-MM-DD" or empty
  std::string Source;    // "system", "Applications" or "~/Applications"
  int64_t IconV = 0;     // bundle's modification time (links followed); 0 when unknown

  bool operator==(const App&) const = default;
};
void to_json(nlohmann::ordered_json& j, const App& a);

// A lower-cased entry name and its normalised form, computed once so that
// one entry can be tested against many bundles cheaply.
struct EntryName {
  explicit EntryName(std::string_view entry);
  std::string lower;  // util::Lower of the entry
  std::string norm;   // util::Normalize of the entry
};

// The matching keys of one bundle. Plain data; never serialised.
struct BundleKeys {
  std::string BundleID;            // the identifier (or fallback) lower-cased
  std::string Name;                // the application name as given
  std::vector<std::string> Keys;   // distinct, non-empty, lower-case, derivation order
  std::vector<std::string> Norms;  // distinct, non-empty, normalised, derivation order
  // The developer team in the bundle's code signature; empty when unknown
  // (MakeKeys never sets it).
  std::string TeamID;

  // True when the file or folder name `entry` (one path component) belongs
  // to this bundle: its lower-cased form contains a key of 4+ bytes or is
  // contained in one, or else the same with its normalised form and Norms.
  // Entries that normalise to fewer than 3 bytes never match. Pure.
  bool Match(std::string_view entry) const;
  bool Match(const EntryName& entry) const;
  // True when the entry holds a whole key: its lower-cased form contains a
  // key of 4+ bytes, or its normalised form a normalised key of 4+ bytes
  // (names of 3 normalised bytes or fewer never). An entry that Match
  // accepts only because a key contains it ("google" in "google drive",
  // "acme" in "com.acme.tool") bears part of a name only: a vendor's or a
  // word's, which other products share.
  bool MatchWhole(const EntryName& entry) const;

  bool operator==(const BundleKeys&) const = default;
};

// The keys of a bundle with identifier `bid` and application name `name`:
// the identifier, its last label, its last two labels, the name, all
// lower-cased, then their normalised forms; empties and repeats dropped.
// Pure; no file access.
BundleKeys MakeKeys(std::string_view bid, std::string_view name);

// "/Applications", "/System/Applications" and, when something exists there
// (a link counts), the home directory's "Applications" folder.
std::vector<std::string> AppRoots();

// The bundles directly inside `root`: every entry whose name ends in ".app"
// (case-sensitive), whatever its type, joined to the root, in name order.
// Empty when the root cannot be listed.
std::vector<std::string> ListBundles(const std::string& root);

// "system" below "/System/", "Applications" below "/Applications", else
// "~/Applications" (by the path's text, wherever the bundle really is).
std::string AppSource(const std::string& path);

// Every bundle directly inside the roots, fully described, sorted by name
// ignoring case (equal names in no fixed order). A bundle present in two
// roots is listed twice. Describes bundles on util::WorkerCount() threads;
// runs `mdls` once per bundle. Never fails: missing facts are left empty.
std::vector<App> InstalledApps(const std::vector<std::string>& roots = AppRoots());

// One installed bundle with its keys (built from its identifier, or its
// name when it has none, and carrying its signing team).
struct InstalledBundle {
  std::string Path;
  BundleKeys Keys;
};

// Every bundle over the roots, in listing order, copies and bundles that
// share an identifier included (every unbranded Electron application is
// "com.github.electron"). Besides the bundles directly inside a root,
// bundles one level down in a plain folder of a root (an installer's
// "/Applications/Vendor Suite/Tool.app") count, so that their files are
// never taken for leftovers. Reads one property list and the code
// signature of the main program per bundle (BundleTeamID), sequentially.
// Never fails.
std::vector<InstalledBundle> InstalledBundles(const std::vector<std::string>& roots = AppRoots());

// The keys of InstalledBundles, one per distinct pair of lower-cased
// identifier and lower-cased name, in listing order (the first bundle
// wins, so a copy in "/Applications" shadows one in the user's folder).
// Two applications that share an identifier under different names both
// count: each one's name marks its own files. Never fails.
std::vector<BundleKeys> InstalledBundleKeys(const std::vector<std::string>& roots = AppRoots());

}  // namespace tarvolk::inventory
