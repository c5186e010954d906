/*
 * Creates, stores and compares the key that guards the dashboard, and finds it in a request's
 * cookies. DashboardToken hands the fixed path to loadOrCreateToken, which reuses a key that
 * passes readSound's checks and otherwise removes the file and writes a fresh one from NewToken.
 * No state is kept in memory between calls.
 */
#include "web/token.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/places.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::web {

namespace {

constexpr size_t kTokenBytes = 32;

// Uppercase hex digits are refused, so a key has a single accepted spelling.
bool isToken(std::string_view s) {
  if (s.size() != 2 * kTokenBytes) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The token of a sound key file; nullopt for anything else (missing, a
// link, a folder, readable or writable by others, someone else's, or
// holding something other than one token).
std::optional<std::string> readSound(const std::string& file) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO at this path from
  // blocking the start.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Room for 64 digits, a newline and one byte more: a longer file fills all 66 bytes and then
  // fails isToken's length check instead of being cut to a valid key.
  char buf[2 * kTokenBytes + 2];
  ssize_t n = -1;
  // The checks use the open descriptor, so they describe the very file that is read. Mode 0600
  // passes; 0640 leaves 040 under the mask and is refused, with `n` still -1.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0) {
    n = read(fd, buf, sizeof buf);
  }
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  if (text.back() == '\n') text.pop_back();
  if (!isToken(text)) return std::nullopt;
  return text;
}

}  // namespace

Result<std::string> NewToken() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("dashboard key: no random bytes");
  std::string token = util::Hex(bytes, sizeof bytes);
  // Wipes the raw bytes from the stack; a plain memset before returning could be optimised away.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return token;
}

Result<std::string> loadOrCreateToken(const std::string& file) {
  if (auto kept = readSound(file)) return *kept;
  auto token = NewToken();
  if (!token) return token;
  if (auto made = util::MakeDirs(util::DirName(file), 0700); !made) {
    return Fail("dashboard key: " + made.error().message);
  }
  // An unsound file goes first, so the new one is created with our rights
  // instead of keeping its rights.
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Fail(util::Format("dashboard key: remove %s: %s", file.c_str(), strerror(errno)));
  }
  if (auto written = util::WriteFileAtomic(file, *token + "\n", 0600); !written) {
    return Fail("dashboard key: " + written.error().message);
  }
  return token;
}

std::string tokenPath() { return util::JoinPath(platform::AppDataDir(), "dashboard-token"); }

Result<std::string> DashboardToken() { return loadOrCreateToken(tokenPath()); }

// An empty key matches nothing, not even an empty `given`. The sizes must agree first because
// CRYPTO_memcmp reads token.size() bytes from both.
bool SameToken(std::string_view given, std::string_view token) {
  return !token.empty() && given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string TokenCookieName(int port) { return "tarvolk-" + std::to_string(port); }

// The first match wins across all Cookie headers. Only the first '=' separates, so "a=b=c" gives
// "b=c" for `a`. The result is copied because the views point into strings that end with the
// loops.
std::optional<std::string> CookieValue(const httplib::Request& req, std::string_view name) {
  const size_t headers = req.get_header_value_count("Cookie");
  for (size_t h = 0; h < headers; h++) {
    const std::string line = req.get_header_value("Cookie", h);
    for (const auto& pair : util::Split(line, ';')) {
      std::string_view p = pair;
      while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
      auto eq = p.find('=');
      if (eq == std::string_view::npos || p.substr(0, eq) != name) continue;
      std::string_view v = p.substr(eq + 1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return std::string(v);
    }
  }
  return std::nullopt;
}

}  // namespace tarvolk::web
