// What eight web browsers keep about the user under the home folder
// (history, cookies, sessions, form data, saved passwords, caches): found
// in fixed places and measured. Nothing is removed here; CleanableItems
// turns chosen entries into junk items for the clean executor, and saved
// passwords never become items. No shared state; thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "model/model.h"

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
  // never longer than the 16 bytes the system keeps of it.
  std::string running;
  std::string dataDir;  // profiles folder
  std::string cache;    // cache folder
};

// The eight browsers, paths joined to `home`.
std::vector<Browser> browsers(const std::string& home);

// The entries of one browser's profiles: every entry of its data folder, in
// name order, is tried as a profile holding the names of its family's table.
std::vector<Entry> scanDataDir(const Browser& b);

// Every location under the home folder that exists: Safari's files, then
// per browser its profile data and its cache. Never fails.
std::vector<Entry> Scan();
// The same below `home`.
std::vector<Entry> Scan(const std::string& home);

// Process names of the browsers that run (a process of exactly that name,
// util::RunningNamed), in table order.
std::vector<std::string> Running();

// Junk items for the entries: "cache" always (privacy-cache); "cookies",
// "history", "session", "formdata" only with `deep` (privacy-data);
// "passwords" never. Detail is the browser, confidence "high".
std::vector<model::Item> CleanableItems(const std::vector<Entry>& entries, bool deep);

// The extra roots a clean of CleanableItems uses: the home folder's
// Library, where every browser keeps its data. Both front ends pass these.
std::vector<std::string> ExtraRoots();

// The kinds in display order.
std::vector<Kind> Kinds();

}  // namespace tarvolk::privacy
