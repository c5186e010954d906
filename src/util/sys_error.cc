#include "util/sys_error.h"

#include <cstring>

#include "util/strings.h"

namespace tarvolk::util {

namespace {

// strerror_r comes in two forms: the XSI one returns 0 and fills the buffer,
// the GNU one returns the text (which may or may not be the buffer).
[[maybe_unused]] const char* strerrorText(int rc, const char* buf) {
  return rc == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* strerrorText(const char* text, const char*) { return text; }

}  // namespace

std::string sysReason(int code) {
  char buf[256] = {};
  return AsciiLower(strerrorText(strerror_r(code, buf, sizeof buf), buf));
}

OpError sysError(const char* op, const std::string& path, int code) {
  return OpError{code, std::string(op) + " " + path + ": " + sysReason(code)};
}

std::unexpected<Error> sysFail(const char* op, const std::string& path, int code) {
  return Fail(sysError(op, path, code).message);
}

}  // namespace tarvolk::util
