// Errors as values: every operation that can fail returns Result<T>, whose
// error carries the message exactly as the system prints it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarvolk {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("clean: %s", ...)` style
// formatting is left to the caller; this only wraps the text.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace tarvolk
