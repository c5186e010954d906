// Small text helpers shared by every module. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::util {

// Removes leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);

// Splits on every occurrence of sep; "" gives one empty piece.
std::vector<std::string> Split(std::string_view s, char sep);

// The pieces of `s` between runs of white space (as TrimView); none for
// blank text. The views point into `s`.
std::vector<std::string_view> Fields(std::string_view s);

// Splits into lines on "\n" (a trailing newline gives no extra empty line).
std::vector<std::string> Lines(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// ASCII-only lower-casing; use Lower for names shown to people.
std::string AsciiLower(std::string_view s);

// Full Unicode lower-casing (per code point); invalid UTF-8 bytes are kept.
std::string Lower(std::string_view s);

// Lower-cases, then deletes every run of characters outside a-z and 0-9:
// "Visual Studio Code" -> "visualstudiocode".
std::string Normalize(std::string_view s);

// Writes s in double quotes with backslash escapes, the "%q" of messages:
// \" \\ \n \t \r \a \b \f \v, other control bytes and invalid UTF-8 as \xNN,
// printable Unicode kept as is.
std::string Quote(std::string_view s);

// The text safe to print on a terminal: control characters (C0, DEL, C1),
// bidirectional controls and invalid UTF-8 written as \n, \t, \r, \xNN or
// \uNNNN; everything else, backslashes included, as is. For names and other
// outside text in console output (JSON has its own escaping).
std::string Printable(std::string_view s);
// `n` bytes as 2n lower-case hexadecimal digits.
std::string Hex(const unsigned char* data, size_t n);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Year-month-day of a Unix time in local time ("2026-12-16").
std::string LocalDate(int64_t unix_seconds);

// Date, hour and minute of a Unix time in local time ("2026-12-16 09:05").
std::string LocalDateTime(int64_t unix_seconds);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string ValidUtf8(std::string_view s);

}  // namespace tarvolk::util
