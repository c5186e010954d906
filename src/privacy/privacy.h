// What web browsers keep about the user under the home folder (history,
// cookies, sessions, form data, saved passwords, caches): found in the
// fixed places of the layout in use (eight browsers on the Mac; on Linux
// seven, each where its native, Flatpak or Snap package keeps it) and
// measured. Nothing is removed here; CleanableItems
// turns chosen entries into junk items for the clean executor, and saved
// passwords never become items. No shared state; thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "platform/places.h"

namespace tarvolk::privacy {

// "history", "cookies", "session", "passwords", "formdata" or "cache".
using Kind = std::string;

// One location found. JSON: browser, kind, path, size.
struct Entry {
  std::string Browser;  // display name
  std::string Kind;     // a Kind
  std::string Path;
  int64_t Size = 0;  // DirSize bytes

  bool operator==(const Entry&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Entry& e);

// One row of the browser table; empty paths are not set.
struct Browser {
  std::string name;  // display name
  // The name its main process runs under, which `pgrep -x` compares: the
  // program's file name inside the bundle (Brave's is "Brave Browser"),
  // never longer than the 16 bytes the system keeps of it (15 on Linux).
  std::string running;
  std::string dataDir;  // profiles folder
  std::string cache;    // cache folder
  // Linux rows: the other names the browser's packages give its main
  // process ("firefox-esr", "chromium-browse").
  std::vector<std::string> alsoRunning = {};
  // Linux rows: the profiles are the folders profiles.ini names (Firefox),
  // and Chromium's cookies are also looked for where current releases keep
  // them ("Network/Cookies").
  bool xdg = false;
  // The data folder is itself the one profile (Opera on Linux).
  bool ownProfile = false;
};

// The eight browsers of the Mac, paths joined to `home`.
std::vector<Browser> browsers(const std::string& home);

// The browsers of a Linux desktop: Firefox, Chromium, Google Chrome,
// Brave, Microsoft Edge, Vivaldi and Opera, one row per place a package
// keeps its data (native below the XDG folders, Flatpak below
// ~/.var/app/ID, Snap below ~/snap, Firefox only), under one display name.
std::vector<Browser> linuxBrowsers(const std::string& home, const platform::XdgDirs& xdg);

// The browser table of the layout in use (platform::LayoutOs) for `home`.
std::vector<Browser> browsersFor(const std::string& home);

// The profile folders profiles.ini names, from its text: the Path of each
// [ProfileN] section, joined to `dataDir` unless absolute, in clean form;
// only those strictly below `dataDir` (a profile elsewhere is not the
// browser's data folder's to clean), once each, in name order.
std::vector<std::string> parseProfilesIni(std::string_view text, const std::string& dataDir);

// The entries of one browser's profiles: every entry of its data folder, in
// name order, is tried as a profile holding the names of its family's table
// (on Linux: the data folder itself for a browser with one profile, and
// Firefox's profiles.ini when it can be read).
std::vector<Entry> scanDataDir(const Browser& b);

// Every location under the home folder that exists: Safari's files (on the
// Mac), then per browser row its profile data and its cache. Never fails.
std::vector<Entry> Scan();
// The same below `home`.
std::vector<Entry> Scan(const std::string& home);

// Process names of the browsers that run (a process of exactly that name,
// platform::RunningNamed), in table order, each name asked once.
std::vector<std::string> Running();

// Junk items for the entries: "cache" always (privacy-cache); "cookies",
// "history", "session", "formdata" only with `deep` (privacy-data);
// "passwords" never. Detail is the browser, confidence "high".
std::vector<model::Item> CleanableItems(const std::vector<Entry>& entries, bool deep);

// The extra roots a clean of CleanableItems uses: on the Mac the home
// folder's Library, where every browser keeps its data; on Linux each
// row's data and cache folder, and nothing else of the home. Both front
// ends pass these.
std::vector<std::string> ExtraRoots();

// The kinds in display order.
std::vector<Kind> Kinds();

}  // namespace tarvolk::privacy
