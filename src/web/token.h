// The dashboard's key: a random secret that proves a request comes from the
// user who started the dashboard. It is kept in a file only that user can
// read, printed in the address of the banner, and traded by the page on its
// first load for a cookie, so it never stays in an address, a Referer or a
// log. Thread-safe; only DashboardToken touches the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace tarvolk::web {

// The query parameter of the address that carries the key.
inline constexpr std::string_view kTokenParam = "token";

// 32 bytes of the system's cryptographic random source as 64 lowercase hex
// digits; the error when the source fails.
Result<std::string> NewToken();

// The key of `file`: read when the file is sound (a regular file, not a
// link, owned by the effective user, no rights for group or others, holding
// one token), otherwise replaced by a new token written 0600, its folder
// created 0700. The error when neither works.
Result<std::string> loadOrCreateToken(const std::string& file);

// loadOrCreateToken of ~/Library/Application Support/tarvolk/dashboard-token:
// one key kept across starts, so an open page and the printed address stay
// valid when the dashboard is started again. Deleting the file makes the
// next start choose a new one.
Result<std::string> DashboardToken();

// The key file's path.
std::string tokenPath();

// Whether `given` is the key, compared in constant time.
bool SameToken(std::string_view given, std::string_view token);

// The name of the cookie that holds the key of the dashboard on `port`.
// Cookies are shared by every port of a host, so each dashboard names its
// own.
std::string TokenCookieName(int port);

// The value of the cookie `name` in the request's Cookie headers; nullopt
// when absent.
std::optional<std::string> CookieValue(const httplib::Request& req, std::string_view name);

}  // namespace tarvolk::web
