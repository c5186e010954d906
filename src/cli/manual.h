// The manual page tarvolk(1), written from the command table, each
// command's own flag set, the category, task and smart-clean tables, and a
// short hand-written section per command and category.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace tarvolk::cli {

// The page in man(7) markup. Fails naming the first command or category
// that has no hand-written section.
Result<std::string> ManPage();

// `s` as roff text: backslashes and minus signs escaped, a break point
// after each "/", characters beyond ASCII as \[uXXXX] (invalid UTF-8 as
// U+FFFD), a leading "." or "'" guarded so it is not read as a request.
std::string Roff(std::string_view s);

}  // namespace tarvolk::cli
