// The console output layer: the item report and the JSON writer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "model/model.h"

namespace tarvolk::report {

// Writes `v` indented by two spaces with one newline after it (see
// util::JSONText for escaping). Returns false when the stream failed.
bool JSON(std::ostream& w, const nlohmann::ordered_json& v);

// The console report of `items` (already in report order): a heading per
// category with its total, one row per item, "  … N more" when `limit` > 0
// cuts the list, and the TOTAL line. Returns the size of the items of the
// categories whose heading was printed, each byte once (model::UniqueSize):
// the TOTAL line's figure. Paths and details are printed with control
// characters escaped (util::Printable).
int64_t Items(std::ostream& w, const std::vector<model::Item>& items, int limit);

// The heading of a category; its own name when it has none. On the Linux
// layout the application itself ("uninstall-app") is "Application".
std::string Title(const std::string& category);

// The path with the first occurrence of the home directory replaced by "~".
std::string shortenHome(const std::string& path);

}  // namespace tarvolk::report
