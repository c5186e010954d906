// Lexical path helpers (no file-system access). Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvolk::util {

// The shortest lexically equal path: duplicate separators, "." steps and
// ".." steps (with the folder before them) removed, no trailing "/" except
// for "/" itself; ".." at the root stays the root; "" becomes ".".
std::string CleanPath(std::string_view p);

// Joins the non-empty parts with "/" and cleans the result ("" when all
// parts are empty).
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);

// The last element after trailing separators are removed ("/" for "/", "."
// for "").
std::string BaseName(std::string_view p);

// Everything but the last element, cleaned ("." when there is no folder).
std::string DirName(std::string_view p);

// The extension of the last element from its last ".", dot included; empty
// when the name has no dot.
std::string Ext(std::string_view p);

// True when path equals root or begins with root followed by "/" (byte for
// byte; an empty root never matches).
bool UnderRoot(std::string_view path, std::string_view root);

}  // namespace tarvolk::util
