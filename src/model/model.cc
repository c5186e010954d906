/*
 * Converts junk items to and from JSON, answers whether a name belongs to one of the fixed tables,
 * and adds up item sizes without counting nested paths twice. The table lookups are plain linear
 * searches for an exact match, so callers must bring names in the tables' own spelling. UniqueSize
 * works on its own sorted copy of the paths and leaves the items untouched.
 */
#include "model/model.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/path.h"
#include "util/sum.h"

namespace tarvolk::model {

void to_json(nlohmann::ordered_json& j, const Item& it) {
  j = nlohmann::ordered_json::object();
  j["path"] = it.Path;
  j["size"] = it.Size;
  if (it.Files != 0) j["files"] = it.Files;
  j["category"] = it.Category;
  if (!it.Detail.empty()) j["detail"] = it.Detail;
  if (!it.Confidence.empty()) j["confidence"] = it.Confidence;
}

// Resets the item first, so nothing of its old content survives. A missing key gives the default,
// which matches the fields to_json leaves out; a value of the wrong type makes the library throw.
void from_json(const nlohmann::ordered_json& j, Item& it) {
  it = Item{};
  it.Path = j.value("path", "");
  it.Size = j.value("size", int64_t{0});
  it.Files = j.value("files", int64_t{0});
  it.Category = j.value("category", "");
  it.Detail = j.value("detail", "");
  it.Confidence = j.value("confidence", "");
}

bool ValidScanCategory(std::string_view name) {
  return std::find(ScanCategories.begin(), ScanCategories.end(), name) != ScanCategories.end();
}

// Not a subset of ScanCategories: "uninstall-app", "uninstall-leftover" and "web-clean" appear
// only here.
const std::vector<std::string_view> HighRiskCategories = {
    "app-leftovers", "startup-items", "uninstall-app", "uninstall-leftover", "web-clean"};

bool HighRiskCategory(std::string_view name) {
  return std::find(HighRiskCategories.begin(), HighRiskCategories.end(), name) !=
         HighRiskCategories.end();
}

const std::vector<std::string_view> SystemCoreNames = {
    "addressbook",     "addressbook images",
    "callhistory",     "facetime",
    "calendars",       "reminders",
    "notes",           "clouddocs",
    "icloud",          "ubiquity",
    "syncservices",    "cloudkit",
    "fileprovider",    "documentrevisions",
    "documentrevisions-v100", "knowledge",
    "suggestions",     "applemediaservices",
    "dock",            "tcc",
    "accessibility",   "proxies",
    "keyboardservices", "autosave information",
    "metadata",        "spotlight-v100",
    "fseventsd",       "temporaryitems",
    "timemachine",     "time machine",
    "keychains",       "keychain",
    "fonts",           "fontcollections",
    "input methods",   "savedsearches",
    "ringtones"};

// Compares the whole name: "dock" matches, "com.apple.dock" does not.
bool IsSystemCoreName(std::string_view lower_name) {
  return std::find(SystemCoreNames.begin(), SystemCoreNames.end(), lower_name) !=
         SystemCoreNames.end();
}

const std::vector<std::string_view> HomeProtectedSuffixes = {
    "Library/Mail",      "Library/Messages",  "Library/Keychains",
    "Library/Fonts",     "Library/Calendars", "Library/Reminders",
    "Library/Notes",     "Library/Accounts",  "Library/IdentityServices"};

int64_t UniqueSize(const std::vector<Item>& items) {
  std::vector<std::pair<std::string, int64_t>> paths;
  paths.reserve(items.size());
  for (const auto& it : items) paths.emplace_back(util::CleanPath(it.Path), it.Size);
  // With "/" below every other byte a folder sorts right before everything
  // inside it, so each item only needs comparing with the last one counted.
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  // For /a (10 bytes), /a/b (4) and /a-b (3) the order is /a, /a/b, /a-b and the total 13. In
  // plain byte order "-" comes before "/", so /a-b would fall between the other two and /a/b would
  // be counted as well.
  std::sort(paths.begin(), paths.end(), [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end(),
                                        [&](char x, char y) { return rank(x) < rank(y); });
  });
  int64_t total = 0;
  const std::string* top = nullptr;
  for (const auto& [path, size] : paths) {
    if (top != nullptr && util::UnderRoot(path, *top)) continue;
    // Points into the sorted vector, which must not change during the loop.
    top = &path;
    // A negative size adds 0, yet its path still covers what lies inside it.
    total = util::AddSat(total, std::max<int64_t>(size, 0));
  }
  return total;
}


}  // namespace tarvolk::model
