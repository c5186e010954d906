// The small macOS queries every subsystem shares: Spotlight's last-used
// date and running processes.
#pragma once

#include <string>
#include <vector>

namespace tarvolk::platform {

// Spotlight's last-used date of the path ("YYYY-MM-DD"), from
// `mdls -name kMDItemLastUsedDate -raw PATH`; when the tool fails, prints
// nothing or "(null)", the path's local modification date; empty when the
// path cannot be examined either.
std::string LastUsed(const std::string& path);

// The lines of `pgrep -fl -- PATTERN` whose first space follows at least
// one character ("pid command line"); empty when the tool fails or prints
// nothing. The "--" keeps a pattern that starts with "-" a pattern.
std::vector<std::string> RunningPIDs(const std::string& pattern);

// The same for processes whose name is exactly `name`: `pgrep -lx -- NAME`
// (helpers and services whose names merely contain it do not count).
std::vector<std::string> RunningNamed(const std::string& name);

}  // namespace tarvolk::platform
