// The route table over real HTTP: exact paths, 404 for what is not listed,
// 405 with Allow for a listed path with another method.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/support.h"
#include "support/web.h"
#include "web/page.h"
#include "web/routes.h"

namespace tarvolk::web {
namespace {

using testing::WebClient;
using testing::WebServer;

// Checks how the server picks a handler or a refusal for a method and path. The fixture's tests
// send real requests: one covers the page at the root and near misses of known paths, the other
// walks the live route list so that newly added routes are covered without editing the test. The
// last test needs no server and calls Lookup on a small hand-built Router.
class RouterTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  testing::FakeTools tools_;
  WebServer server_;
  WebClient client_{server_};
};

TEST_F(RouterTest, ThePageIsServedAtTheBareRootOnly) {
  auto page = client_.Get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, IndexHTML());
  EXPECT_NE(page.body.find("<script>"), std::string::npos);

  // The allow field is the exact header value; the 404 rows expect it to read as empty.
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  };
  std::vector<Case> cases = {
      {"GET", "/index.html", 404, ""}, {"GET", "//", 404, ""},
      {"GET", "/api/junk/", 404, ""},  {"GET", "/api/", 404, ""},
      {"GET", "/api", 404, ""},        {"GET", "/API/prefs/x", 404, ""},
      {"POST", "/", 405, "GET"},       {"DELETE", "/", 405, "GET"},
      {"OPTIONS", "/", 405, "GET"},    {"PUT", "/", 405, "GET"},
  };
  for (const auto& c : cases) {
    auto r = client_.Send(c.method, c.path, client_.PageHeaders(c.method));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.header("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.method << " " << c.path;
  }
}

// Every registered route, whatever the areas have added: a trailing slash
// or a sub-path is unknown, and each other method is refused with the
// path's own methods in Allow.
TEST_F(RouterTest, EveryRegisteredPathIsExactAndNamesItsMethods) {
  std::map<std::string, std::set<std::string>> paths;
  // Each route is a string such as "GET /a". Splitting at the first space gives the key "/a" and
  // the method "GET", so a path registered for two methods becomes one entry with both.
  for (const auto& route : Handler().Routes()) {
    auto space = route.find(' ');
    paths[route.substr(space + 1)].insert(route.substr(0, space));
  }
  ASSERT_TRUE(paths.contains("/"));
  for (const auto& [path, methods] : paths) {
    std::string allow;
    // The set iterates in sorted order, so GET and POST become "GET, POST", and the header has to
    // use that same order.
    for (const auto& m : methods) allow += (allow.empty() ? "" : ", ") + m;
    for (std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
      // Registered methods are skipped, which also keeps this loop from running real handlers.
      if (methods.contains(method)) continue;
      auto r = client_.Send(method, path, client_.PageHeaders(method), method == "GET" ? "" : "{}");
      EXPECT_EQ(r.status, 405) << method << " " << path;
      EXPECT_EQ(r.header("Allow"), allow) << method << " " << path;
    }
    // The root is left out because its slash variant "//" is covered by the test above.
    if (path != "/") {
      for (const std::string& other : {path + "/", path + "/x", path + ".json"}) {
        EXPECT_EQ(client_.Send("GET", other, client_.PageHeaders("GET")).status, 404) << other;
      }
    }
  }
}

TEST(Router, OneTableDecidesFoundUnknownAndWrongMethod) {
  Router r;
  int called = 0;
  // Each handler stores a different number, so called tells which one Lookup returned.
  r.Get("/a", [&](const httplib::Request&, httplib::Response&) { called = 1; });
  r.Post("/a", [&](const httplib::Request&, httplib::Response&) { called = 2; });
  r.Post("/b", [&](const httplib::Request&, httplib::Response&) { called = 3; });

  httplib::Request req;
  httplib::Response res;
  auto get = r.Lookup("GET", "/a");
  ASSERT_EQ(get.outcome, Router::Outcome::kFound);
  (*get.handler)(req, res);
  EXPECT_EQ(called, 1);
  auto post = r.Lookup("POST", "/a");
  ASSERT_EQ(post.outcome, Router::Outcome::kFound);
  (*post.handler)(req, res);
  EXPECT_EQ(called, 2);
  // No HEAD route was added for /a; its GET route answers for it.
  EXPECT_EQ(r.Lookup("HEAD", "/a").outcome, Router::Outcome::kFound);

  // A known path with the wrong method is kept apart from an unknown path, and the outcome carries
  // the methods that would work.
  auto bad = r.Lookup("GET", "/b");
  EXPECT_EQ(bad.outcome, Router::Outcome::kBadMethod);
  EXPECT_EQ(bad.allow, "POST");
  EXPECT_EQ(r.Lookup("DELETE", "/a").allow, "GET, POST");
  EXPECT_EQ(r.Lookup("GET", "/a/").outcome, Router::Outcome::kNotFound);
  EXPECT_EQ(r.Lookup("GET", "").outcome, Router::Outcome::kNotFound);
  EXPECT_EQ(r.Routes(), (std::vector<std::string>{"GET /a", "POST /a", "POST /b"}));
}

}  // namespace
}  // namespace tarvolk::web
