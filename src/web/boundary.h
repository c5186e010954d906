// Who may call the dashboard. It deletes files, so it answers only its own
// page: a Host allow-list against DNS rebinding, Origin and Sec-Fetch-Site
// on the API against other sites, and the JSON media type on every POST
// (a cross-site form or a no-cors fetch cannot send it).
#pragma once

#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tarvolk::web {

// Why a request is refused (answered 403 as plain text), or nullopt when it
// may go on. `port` is the port the server listens on. Reads headers only.
std::optional<std::string> Refusal(const httplib::Request& req, int port);

// The headers every answer carries: no framing, no sniffing, no use by
// other origins, no referrer. Never any CORS header.
void SecurityHeaders(httplib::Response& res);

}  // namespace tarvolk::web
