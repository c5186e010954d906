// Name normalisation and the small macOS queries every subsystem shares:
// Spotlight's last-used date, running processes, notifications.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::util {

// Full Unicode lower-casing (per code point); invalid UTF-8 bytes are kept.
std::string Lower(std::string_view s);

// Lower-cases, then deletes every run of characters outside a-z and 0-9:
// "Visual Studio Code" -> "visualstudiocode".
std::string Normalize(std::string_view s);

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

// The AppleScript "display notification" text with message and title quoted.
std::string NotifyScript(const std::string& title, const std::string& message);

// Shows a user notification (osascript on macOS); the outcome is ignored.
void Notify(const std::string& title, const std::string& message);

}  // namespace tarvolk::util
