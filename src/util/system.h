// Name normalisation and the small macOS queries every subsystem shares:
// Spotlight's last-used date, running processes, notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::util {

// Full Unicode lower-casing (per code point); invalid UTF-8 bytes are kept.
std::string Lower(std::string_view s);

// Lower-cases, then deletes every run of characters outside a-z and 0-9:
// "Visual Studio Code" -> "visualstudiocode".
std::string Normalize(std::string_view s);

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

// The lines of `pgrep -fl PATTERN` whose first space follows at least one
// character ("pid command line"); empty when the tool fails, prints nothing,
// takes more than a few seconds or prints without end.
std::vector<std::string> RunningPIDs(const std::string& pattern);

// The AppleScript "display notification" text with message and title quoted.
std::string NotifyScript(const std::string& title, const std::string& message);

// Shows a user notification (osascript on macOS); the outcome is ignored.
void Notify(const std::string& title, const std::string& message);

}  // namespace tarvolk::util
