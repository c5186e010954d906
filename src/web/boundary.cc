/*
 * Admits or refuses a request by comparing its headers with the Gate, and trades the key in an
 * address for a cookie. Refusal stops at the first failed check: host, key cookie, origin and site
 * for the API, then media type for POST. A first visit has no cookie yet, so IsKeyExchange must be
 * asked before Refusal; AnswerKeyExchange then sets the cookie that hasKey reads on later
 * requests. No state is kept between requests.
 */
#include "web/boundary.h"

#include <httplib.h>

#include <array>
#include <string_view>

#include "util/strings.h"
#include "web/answer.h"
#include "web/token.h"

namespace tarvolk::web {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whole text must match, port included: for port 8080 "LocalHost:8080" passes, "localhost" and
// "localhost:80801" do not.
bool ownHost(std::string_view host, int port) {
  std::string p = ":" + std::to_string(port);
  std::string h = lower(host);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (h == name + p) return true;
  }
  return false;
}

// The media type of a Content-Type value, parameters and case dropped.
std::string mediaType(std::string_view v) {
  // "Application/JSON; charset=utf-8" becomes "application/json".
  auto semi = v.find(';');
  if (semi != std::string_view::npos) v = v.substr(0, semi);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return lower(v);
}

std::optional<std::string> hostRefusal(const httplib::Request& req, int port) {
  // The count matters because get_header_value returns just one value, so a second Host would go
  // unnoticed.
  if (req.get_header_value_count("Host") != 1 || !ownHost(req.get_header_value("Host"), port)) {
    return "forbidden: unknown host";
  }
  return std::nullopt;
}

bool hasKey(const httplib::Request& req, const Gate& gate) {
  auto v = CookieValue(req, TokenCookieName(gate.port));
  return v && SameToken(*v, gate.token);
}

// The query of the address without the key: "" or "?rest". Names are
// compared decoded, as the server reads them ("tok%65n" is the key too).
std::string queryWithoutKey(const std::string& target) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string kept;
  // "/?a=1&token=K&&b=2" gives "?a=1&b=2": empty parts go too, and what is kept stays encoded as
  // it came.
  for (const auto& part : util::Split(std::string_view(target).substr(q + 1), '&')) {
    std::string name = httplib::detail::decode_url(part.substr(0, part.find('=')), true);
    if (part.empty() || name == kTokenParam) continue;
    kept += kept.empty() ? "?" : "&";
    kept += part;
  }
  return kept;
}

}  // namespace

std::optional<std::string> Refusal(const httplib::Request& req, const Gate& gate) {
  const int port = gate.port;
  if (auto why = hostRefusal(req, port)) return why;
  if (!hasKey(req, gate)) return kKeyRefusal;
  if (req.path.starts_with("/api/")) {
    // No Origin at all passes, since browsers omit it on ordinary same-origin GETs.
    size_t origins = req.get_header_value_count("Origin");
    if (origins > 1) return "forbidden: cross-origin request";
    if (origins == 1) {
      std::string origin = req.get_header_value("Origin");
      if (!lower(origin).starts_with("http://") ||
          !ownHost(std::string_view(origin).substr(7), port)) {
        return "forbidden: cross-origin request";
      }
    }
    size_t sites = req.get_header_value_count("Sec-Fetch-Site");
    if (sites > 1) return "forbidden: cross-site request";
    if (sites == 1) {
      std::string site = req.get_header_value("Sec-Fetch-Site");
      // Browsers send "none" when the user opened the address directly.
      if (site != "same-origin" && site != "none") return "forbidden: cross-site request";
    }
  }
  if (req.method == "POST") {
    // A POST without a Content-Type is refused too, even if its body is empty.
    if (req.get_header_value_count("Content-Type") != 1 ||
        mediaType(req.get_header_value("Content-Type")) != "application/json") {
      return "forbidden: the body must be sent as application/json";
    }
  }
  return std::nullopt;
}

// Tests only that the key parameter is present; a wrong key is still an exchange and gets its 403
// from AnswerKeyExchange.
bool IsKeyExchange(const httplib::Request& req) {
  return (req.method == "GET" || req.method == "HEAD") && req.path == "/" &&
         req.has_param(std::string(kTokenParam));
}

void AnswerKeyExchange(const httplib::Request& req, const Gate& gate, httplib::Response& res) {
  if (auto why = hostRefusal(req, gate.port)) return fail(res, 403, *why);
  const std::string param(kTokenParam);
  // A repeated key is refused even when one of the values is right.
  if (req.get_param_value_count(param) != 1 || !SameToken(req.get_param_value(param), gate.token)) {
    return fail(res, 403, kKeyRefusal);
  }
  res.status = 303;
  res.set_header("Location", "/" + queryWithoutKey(req.target));
  res.set_header("Set-Cookie", TokenCookieName(gate.port) + "=" + gate.token +
                                   "; Path=/; HttpOnly; SameSite=Strict");
  // Keeps the answer, whose cookie holds the key, out of caches.
  res.set_header("Cache-Control", "no-store");
}

void SecurityHeaders(httplib::Response& res) {
  res.set_header("X-Frame-Options", "DENY");
  // set_header adds a header rather than replacing one, so without this test an answer that
  // already has it would carry it twice.
  if (!res.has_header("X-Content-Type-Options"))
    res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace tarvolk::web
