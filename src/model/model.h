// The junk item record, category names and the fixed tables that the
// scanner and the safety rules consult. Constant data; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::model {

using Category = std::string;
using Confidence = std::string;

inline constexpr std::string_view kHigh = "high";
inline constexpr std::string_view kMedium = "medium";

// One finding. JSON: path, size, files (left out when 0), category,
// detail (left out when empty), confidence (left out when empty).
struct Item {
  std::string Path;
  int64_t Size = 0;
  int64_t Files = 0;
  std::string Category;    // a Category name
  std::string Detail;
  std::string Confidence;  // "high", "medium" or empty

  bool operator==(const Item&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Item& it);
void from_json(const nlohmann::ordered_json& j, Item& it);

// The 14 scan categories in report order.
inline constexpr std::array<std::string_view, 14> ScanCategories = {
    "user-caches",  "system-caches",  "user-logs",     "system-logs",   "developer",
    "ios-backups",  "mail-junk",      "photos-junk",   "trash",         "downloads-junk",
    "app-leftovers", "startup-items", "saved-state",   "custom"};

// True when the name is one of ScanCategories (exact, case-sensitive).
bool ValidScanCategory(std::string_view name);

// Categories whose items get the Apple-component check of the safety rules.
bool HighRiskCategory(std::string_view name);
extern const std::vector<std::string_view> HighRiskCategories;

// 37 lower-case names of system data folders and files, never cleaned.
extern const std::vector<std::string_view> SystemCoreNames;
// True when `lower_name` (already lower-cased) is one of SystemCoreNames.
bool IsSystemCoreName(std::string_view lower_name);

// Nine folders below the home directory whose contents are never cleaned.
extern const std::vector<std::string_view> HomeProtectedSuffixes;

// The bytes the items hold, each byte once: an item whose path equals or
// lies inside another item's (one folder listed by two categories, or a
// folder and something in it) adds nothing of its own. Sums saturate.
// Pure; thread-safe. The scan report's TOTAL and the dashboard's junk total.
int64_t UniqueSize(const std::vector<Item>& items);

}  // namespace tarvolk::model
