// Who may call the dashboard. It deletes files, so it answers only its own
// page, driven by the user who started it: a Host allow-list against DNS
// rebinding, the dashboard's key on every request (a cookie the page gets
// from the address the banner prints), Origin and Sec-Fetch-Site on the API
// against other sites, and the JSON media type on every POST (a cross-site
// form or a no-cors fetch cannot send it).
#pragma once

#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tarvolk::web {

// What the boundary of one server compares against: the port it listens on
// and its key.
struct Gate {
  int port = 0;
  std::string token;
};

// What a refused request without the key is told.
inline constexpr const char* kKeyRefusal =
    "forbidden: this dashboard opens only from the address that `tarvolk dashboard` printed "
    "(with its token), or with `tarvolk dashboard --open`";

// Why a request is refused (answered 403 as plain text), or nullopt when it
// may go on. Reads headers only.
std::optional<std::string> Refusal(const httplib::Request& req, const Gate& gate);

// Whether the request is the trade of the key for the cookie: GET or HEAD
// of "/" with the key in the query.
bool IsKeyExchange(const httplib::Request& req);

// Answers the trade: for the right key (and an own Host), 303 to the same
// page without the key in its address, setting the cookie (HttpOnly,
// SameSite=Strict, for the whole dashboard, until the browser closes);
// otherwise the refusal, as Refusal words it.
void AnswerKeyExchange(const httplib::Request& req, const Gate& gate, httplib::Response& res);

// The headers every answer carries: no framing, no sniffing, no use by
// other origins, no referrer. Never any CORS header.
void SecurityHeaders(httplib::Response& res);

}  // namespace tarvolk::web
