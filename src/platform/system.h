// The small macOS queries every subsystem shares: Spotlight's last-used
// date and running processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace tarvolk::platform {

// The system's name and version as people know them: on Linux the
// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release), as
// "Debian GNU/Linux 12 (bookworm)"; on macOS "macOS " and what
// `sw_vers -productVersion` prints. OsName(os) alone when neither answers.
// Asked once; thread-safe.
std::string SystemRelease(Os os = CurrentOs());

// The PRETTY_NAME value of an os-release text, its quotes and backslash
// escapes undone; empty when there is none or it holds a control
// character.
std::string parseOsRelease(std::string_view text);

// Spotlight's last-used date of the path as a local date ("YYYY-MM-DD"),
// from `mdls -name kMDItemLastUsedDate -raw PATH` (which writes the time in
// UTC; output in another form gives its first field); when the tool fails,
// prints nothing or "(null)", or answers nothing within a few seconds, the
// path's local modification date; empty when the path cannot be examined
// either.
std::string LastUsed(const std::string& path);

// Unix time of an `mdls` date ("2025-10-03 18:30:00 +0000"); nullopt when
// the text has another form.
std::optional<int64_t> parseMdlsDate(std::string_view text);

// The lines of `pgrep -fl -- PATTERN` whose first space follows at least
// one character ("pid command line"); empty when the tool fails or prints
// nothing. The "--" keeps a pattern that starts with "-" a pattern.
std::vector<std::string> RunningPIDs(const std::string& pattern);

// The same for processes whose name is exactly `name`: `pgrep -lx -- NAME`
// (helpers and services whose names merely contain it do not count).
std::vector<std::string> RunningNamed(const std::string& name);

}  // namespace tarvolk::platform
