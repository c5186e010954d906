// Quoting for the places where text is handed to an interpreter instead of
// an argument list: the POSIX shell behind the administrator prompt, the
// AppleScript literal that carries it, and paths inside addresses.
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvolk::util {

// `s` as one POSIX shell word: wrapped in single quotes, each single quote
// written as '\'' (close, escaped quote, reopen). Any byte sequence,
// newlines included, reaches the command unchanged.
std::string shQuote(std::string_view s);

// `s` unchanged when it holds only characters the shell never interprets
// (letters, digits and "._/@%+=:,-") and is not empty; else shQuote(s). For
// command lines shown to a person to copy.
std::string shWord(std::string_view s);

// `s` as an AppleScript string literal: every backslash doubled, every
// double quote preceded by a backslash (one left-to-right pass), the whole
// wrapped in double quotes.
std::string appleQuote(std::string_view s);

// A path as it stands in a file: address and a .trashinfo's Path value:
// every byte outside the unreserved characters of a URI and "/" written as
// %XX (upper-case hexadecimal). The result holds no quote, space or
// backslash, so it can be put in any quoted literal as it is.
std::string PercentEncodePath(std::string_view path);

}  // namespace tarvolk::util
