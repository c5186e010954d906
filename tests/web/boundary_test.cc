// Who may call the dashboard: every refusal leaves the canary file in place,
// the page's own way of calling goes through, and no answer carries CORS.
#include "web/boundary.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>
#include <set>

#include "support/support.h"
#include "support/web.h"
#include "web/answer.h"
#include "web/page.h"
#include "web/routes.h"
#include "web/server.h"
#include "web/token.h"

namespace tarvolk::web {
namespace {

using testing::PathExists;
using testing::WebClient;
using testing::WebServer;

// A route that deletes the canary, standing for any endpoint that changes
// something: a refused request must never reach it.
Router probeRoutes(const std::string& canary) {
  Router r;
  AddPageRoutes(r);
  auto remove = [canary](const httplib::Request&, httplib::Response& res) {
    ::unlink(canary.c_str());
    writeJSON(res, SortedObject({{"removed", true}}));
  };
  r.Post("/api/test/remove", remove);
  r.Get("/api/test/remove", remove);
  return r;
}

class BoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteText(canary_, "keep me"); }

  // Every answer: the security headers, never a CORS header.
  void expectHeaders(const testing::Reply& r, const std::string& what) {
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(r.header("Cross-Origin-Resource-Policy"), "same-origin") << what;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << what;
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_FALSE(lower.starts_with("access-control-")) << what << ": " << name;
    }
  }

  testing::TempHome home_;
  std::string canary_ = home_ / "canary";
  WebServer server_{probeRoutes(canary_)};
  WebClient client_{server_};
};

TEST_F(BoundaryTest, RefusalsChangeNothing) {
  const std::string host = server_.host();
  const std::string origin = server_.origin();
  const std::string p = std::to_string(server_.port());
  // A text/plain body that is itself a request: if it were left unread on
  // the connection, it would run as the next request.
  const std::string smuggled = "POST /api/test/remove HTTP/1.1\r\nHost: " + host +
                               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    std::string name, method;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  std::vector<Case> cases = {
      {"text/plain POST", "POST", {{"Host", host}, {"Content-Type", "text/plain"}}, smuggled, 403},
      {"form POST",
       "POST",
       {{"Host", host}, {"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1",
       403},
      {"multipart POST",
       "POST",
       {{"Host", host}, {"Content-Type", "multipart/form-data; boundary=x"}},
       "--x--",
       403},
      {"json-like type",
       "POST",
       {{"Host", host}, {"Content-Type", "application/jsonx"}},
       "{}",
       403},
      {"bodyless POST without a type", "POST", {{"Host", host}}, "", 403},
      {"foreign Origin",
       "POST",
       {{"Host", host}, {"Origin", "http://evil.example"}, {"Content-Type", "application/json"}},
       "{}",
       403},
      {"other local port as Origin",
       "POST",
       {{"Host", host}, {"Origin", "http://127.0.0.1:1"}, {"Content-Type", "application/json"}},
       "{}",
       403},
      {"https Origin",
       "POST",
       {{"Host", host}, {"Origin", "https://" + host}, {"Content-Type", "application/json"}},
       "{}",
       403},
      {"Origin null",
       "POST",
       {{"Host", host}, {"Origin", "null"}, {"Content-Type", "application/json"}},
       "{}",
       403},
      {"cross-site fetch",
       "POST",
       {{"Host", host}, {"Sec-Fetch-Site", "cross-site"}, {"Content-Type", "application/json"}},
       "{}",
       403},
      {"same-site fetch", "GET", {{"Host", host}, {"Sec-Fetch-Site", "same-site"}}, "", 403},
      {"foreign Host on a GET", "GET", {{"Host", "evil.example:" + p}}, "", 403},
      {"rebound name on a GET", "GET", {{"Host", "rebind.example"}}, "", 403},
      {"other port as Host", "GET", {{"Host", "127.0.0.1:1"}}, "", 403},
      {"20 MiB body",
       "POST",
       {{"Host", host}, {"Content-Type", "application/json"}},
       "[" + std::string(20 << 20, ' ') + "]",
       413},
  };
  for (const auto& c : cases) {
    auto r = client_.Send(c.method, "/api/test/remove", c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    expectHeaders(r, c.name);
    // The connection goes on: the next request is answered, and nothing
    // left of the refused one runs.
    auto next = client_.Get("/");
    EXPECT_EQ(next.status, 200) << "after " << c.name;
    EXPECT_TRUE(PathExists(canary_)) << c.name;
    if (!PathExists(canary_)) testing::WriteText(canary_, "keep me");
  }
  // A fresh connection is answered too.
  WebClient fresh(server_);
  EXPECT_EQ(fresh.Get("/").status, 200);
}

TEST_F(BoundaryTest, ThePagesOwnCallsGoThrough) {
  const std::string p = std::to_string(server_.port());
  struct Case {
    std::string name, method;
    httplib::Headers headers;
    std::string body;
  };
  std::vector<Case> cases = {
      {"page POST", "POST", client_.PageHeaders("POST"), "{}"},
      {"bodyless JSON POST", "POST", client_.PageHeaders("POST"), ""},
      {"charset parameter",
       "POST",
       {{"Host", server_.host()}, {"Content-Type", "Application/JSON; charset=utf-8"}},
       "{}"},
      {"localhost",
       "POST",
       {{"Host", "localhost:" + p},
        {"Origin", "http://localhost:" + p},
        {"Content-Type", "application/json"}},
       "{}"},
      {"IPv6 loopback", "GET", {{"Host", "[::1]:" + p}, {"Origin", "http://[::1]:" + p}}, ""},
      {"typed address", "GET", {{"Host", server_.host()}, {"Sec-Fetch-Site", "none"}}, ""},
      {"page GET", "GET", client_.PageHeaders("GET"), ""},
  };
  for (const auto& c : cases) {
    testing::WriteText(canary_, "keep me");
    auto r = client_.Send(c.method, "/api/test/remove", c.headers, c.body);
    EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_FALSE(PathExists(canary_)) << c.name;
    expectHeaders(r, c.name);
  }
  // A preflight is not answered with CORS either.
  auto pre = client_.Send("OPTIONS", "/api/test/remove",
                          {{"Host", server_.host()},
                           {"Origin", "http://evil.example"},
                           {"Access-Control-Request-Method", "POST"}});
  EXPECT_NE(pre.status, 200);
  expectHeaders(pre, "preflight");
}

// Every route of the dashboard, present and future, needs the key: the
// product's route table, each route answered by a probe that records the
// call. Without the key (as an old browser's cross-site <img> or form would
// come, with no Fetch Metadata) nothing runs; with it the route is reached.
TEST(Boundary, EveryRouteNeedsTheKey) {
  testing::TempHome home;
  const std::vector<std::string> routes = Handler().Routes();
  ASSERT_FALSE(routes.empty());
  std::mutex mu;  // the probes run on the server's workers
  std::set<std::string> calls;
  auto called = [&](const std::string& route) {
    std::lock_guard lock(mu);
    return calls.contains(route);
  };
  Router probes;
  for (const auto& route : routes) {
    const std::string method = route.substr(0, route.find(' '));
    const std::string path = route.substr(route.find(' ') + 1);
    // Outside "/" and "/api/" a route would be a page of its own, which the
    // page's rules do not cover.
    EXPECT_TRUE(path == "/" || path.starts_with("/api/")) << route;
    probes.Add(method, path, [&, route](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      calls.insert(route);
      writeJSON(res, SortedObject({{"ok", true}}));
    });
  }
  WebServer server(std::move(probes));
  WebClient bare(server.port());
  WebClient keyed(server);
  for (const auto& route : routes) {
    const std::string method = route.substr(0, route.find(' '));
    const std::string path = route.substr(route.find(' ') + 1);
    const std::string body = method == "POST" ? "{}" : "";
    httplib::Headers plain = {{"Host", server.host()}};
    if (method == "POST") plain.emplace("Content-Type", "application/json");
    for (const auto& headers : {plain, bare.PageHeaders(method)}) {
      auto r = bare.Send(method, path, headers, body);
      EXPECT_EQ(r.status, 403) << route;
      EXPECT_EQ(r.body, std::string(kKeyRefusal) + "\n") << route;
      EXPECT_FALSE(called(route)) << route;
    }
    // A wrong key is no key.
    httplib::Headers wrong = bare.PageHeaders(method);
    wrong.emplace("Cookie", TokenCookieName(server.port()) + "=" + std::string(64, 'a'));
    EXPECT_EQ(bare.Send(method, path, wrong, body).status, 403) << route;
    EXPECT_FALSE(called(route)) << route;

    auto ok = keyed.Send(method, path, keyed.PageHeaders(method), body);
    EXPECT_EQ(ok.status, 200) << route << ": " << ok.body;
    EXPECT_TRUE(called(route)) << route;
  }
  // Paths outside the table are refused before they are looked up.
  EXPECT_EQ(bare.Get("/favicon.ico").status, 403);
  EXPECT_EQ(bare.Get("/api/nothing-here").status, 403);
  EXPECT_EQ(keyed.Get("/api/nothing-here").status, 404);
}

std::string sha256Base64(std::string_view s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  unsigned char b[128];
  int len = EVP_EncodeBlock(b, d, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(len));
}

TEST_F(BoundaryTest, ThePageAllowsOnlyItsOwnScripts) {
  auto r = client_.Get("/");
  ASSERT_EQ(r.status, 200);
  expectHeaders(r, "page");
  std::string csp = r.header("Content-Security-Policy");
  // Hash every inline script of the served page independently.
  std::set<std::string> want;
  for (size_t at = 0; (at = r.body.find("<script>", at)) != std::string::npos;) {
    at += 8;
    size_t end = r.body.find("</script>", at);
    ASSERT_NE(end, std::string::npos);
    want.insert("'sha256-" + sha256Base64(std::string_view(r.body).substr(at, end - at)) + "'");
  }
  ASSERT_FALSE(want.empty());
  std::set<std::string> got;
  auto start = csp.find("script-src ");
  ASSERT_NE(start, std::string::npos) << csp;
  auto stop = csp.find(';', start);
  std::string list = csp.substr(start + 11, stop - start - 11);
  for (size_t i = 0; i < list.size();) {
    size_t sp = list.find(' ', i);
    if (sp == std::string::npos) sp = list.size();
    got.insert(list.substr(i, sp - i));
    i = sp + 1;
  }
  EXPECT_EQ(got, want) << csp;
  for (const char* part : {"default-src 'none'", "style-src 'unsafe-inline'",
                           "img-src 'self' data: https:", "connect-src 'self'",
                           "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(client_.Get("/api/test/remove").header("Content-Security-Policy"), "");
}

}  // namespace
}  // namespace tarvolk::web
