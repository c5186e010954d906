// The application table of `tarvolk apps` and its text helpers.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/apps.h"
#include "platform/places.h"

namespace tarvolk::cli {

// True when `sub` occurs in `s`, bytes compared with A-Z folded to a-z
// (other bytes exactly); an empty `sub` occurs everywhere.
bool containsFold(std::string_view s, std::string_view sub);

// `s` when it has at most `max` characters (UTF-8 code points), else its
// first `keep` characters followed by "…".
std::string cutChars(std::string_view s, size_t max, size_t keep);

// The readable label of a Linux App::Source ("package" is "System package",
// "flatpak" "Flatpak"...); the value itself for any other.
std::string sourceLabel(std::string_view source);

// The table of the applications whose name or bundle identifier contains
// `filter` (containsFold; all of them when it is empty): the title, the
// header, one row each in list order and the totals line. Columns are
// counted in characters. On Linux the rows carry the source's label
// before the identifier, whose column is headed "ID".
void writeAppsTable(std::ostream& w, const std::vector<inventory::App>& apps,
                    const std::string& filter, platform::Os os = platform::LayoutOs());

}  // namespace tarvolk::cli
