// Messages of failed system calls, written one way whichever module fails:
// "op path: reason", the reason being the system's text for the errno value
// in lower case ("open /x: no such file or directory"). Pure functions of
// their arguments; thread-safe.
#pragma once

#include <expected>
#include <string>

#include "util/error.h"

namespace tarvolk::util {

// A failed file operation: the errno value behind it (0 when none) and the
// message, written "op path: reason" in lower case.
struct OpError {
  int code = 0;
  std::string message;
};
template <class T>
using OpResult = std::expected<T, OpError>;

// The system's text for an errno value, in lower case ("no such file or
// directory").
std::string sysReason(int code);

// "op path: reason" for an errno value, with the value kept as the code.
OpError sysError(const char* op, const std::string& path, int code);

// The same message as a failed Result.
std::unexpected<Error> sysFail(const char* op, const std::string& path, int code);

}  // namespace tarvolk::util
