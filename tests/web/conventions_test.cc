// The answer conventions every endpoint shares, over real HTTP where the
// bytes on the wire matter, and the input helpers as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/support.h"
#include "support/web.h"
#include "web/answer.h"

namespace tarvolk::web {
namespace {

using nlohmann::ordered_json;
using testing::WebClient;
using testing::WebServer;

Router conventionRoutes() {
  Router r;
  r.Get("/t/json", [](const httplib::Request&, httplib::Response& res) {
    ordered_json record = ordered_json::object();
    record["Zeta"] = 1;  // a record keeps its declared order
    record["Alpha"] = ordered_json::array();
    writeJSON(res, SortedObject({{"text", "<b>&</b>"},
                                 {"bad", std::string("a\xff\xfe"
                                                     "b")},
                                 {"record", record},
                                 {"empty", ordered_json::array()}}));
  });
  r.Get("/t/fail", [](const httplib::Request&, httplib::Response& res) {
    fail(res, 409, "smart clean: a run is in progress");
  });
  r.Post("/t/echo", [](const httplib::Request& req, httplib::Response& res) {
    auto body = ParseBody(req);
    if (!body) return fail(res, 400, "bad request: " + body.error().message);
    writeJSON(res, ordered_json(*body));
  });
  r.Get("/t/query", [](const httplib::Request& req, httplib::Response& res) {
    writeJSON(res, SortedObject({{"n", QueryInt(req, "n", 7, 1, 100)}}));
  });
  return r;
}

class ConventionsTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  WebServer server_{conventionRoutes()};
  WebClient client_{server_};
};

TEST_F(ConventionsTest, DataAnswersAreIndentedSortedEscapedAndEndInANewline) {
  auto r = client_.Get("/t/json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            "{\n"
            "  \"bad\": \"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\",\n"
            "  \"empty\": [],\n"
            "  \"record\": {\n"
            "    \"Zeta\": 1,\n"
            "    \"Alpha\": []\n"
            "  },\n"
            "  \"text\": \"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"\n"
            "}\n");
}

TEST_F(ConventionsTest, ErrorsArePlainTextWithTheMessageAndANewline) {
  auto r = client_.Get("/t/fail");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.body, "smart clean: a run is in progress\n");
}

TEST_F(ConventionsTest, BodiesAreTheirFirstJSONValue) {
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the echo, or the start of the error text
  };
  std::vector<Case> cases = {
      {R"({"b":1,"a":"x"})", 200, "{\n  \"a\": \"x\",\n  \"b\": 1\n}\n"},
      {R"( {"a":1} {"b":2} trailing)", 200, "{\n  \"a\": 1\n}\n"},
      {"[1,2]", 200, "[\n  1,\n  2\n]\n"},
      {"", 400, "bad request: parse error"},
      {"{\"a\":", 400, "bad request: parse error"},
      {"nul", 400, "bad request: parse error"},
  };
  for (const auto& c : cases) {
    auto r = client_.Post("/t/echo", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.answer)) << c.body << " -> " << r.body;
  }
}

TEST_F(ConventionsTest, QueryNumbersFallBackToTheDefault) {
  std::vector<std::pair<std::string, int>> cases = {
      {"/t/query", 7},         {"/t/query?n=", 7},      {"/t/query?n=abc", 7},
      {"/t/query?n=12", 12},   {"/t/query?n=+12", 12},  {"/t/query?n=0", 7},
      {"/t/query?n=101", 7},   {"/t/query?n=-5", 7},    {"/t/query?n=12x", 7},
      {"/t/query?n=1.5", 7},   {"/t/query?n=%2012", 7}, {"/t/query?n=99999999999999999999999", 7},
      {"/t/query?n=100", 100},
  };
  for (const auto& [path, want] : cases) {
    auto r = client_.Get(path);
    EXPECT_EQ(r.body, "{\n  \"n\": " + std::to_string(want) + "\n}\n") << path;
  }
}

TEST(Answer, BodyIntegersAreTakenOnlyWhenTheyFit) {
  auto body = nlohmann::json::parse(R"({"i": 12, "neg": -3, "half": 1.5, "whole": 2.0,
      "huge": 1e300, "big": 4294967296, "max64": 9223372036854775807,
      "over64": 9223372036854775808, "text": "5", "nothing": null, "flag": true})");
  struct Case {
    const char* key;
    std::optional<int> as_int;  // nullopt: an error
    bool present = true;
  };
  std::vector<Case> cases = {
      {"i", 12},
      {"neg", -3},
      {"half", std::nullopt},
      {"whole", std::nullopt},
      {"huge", std::nullopt},
      {"big", std::nullopt},
      {"text", std::nullopt},
      {"flag", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = IntMember<int>(body, c.key);
    if (c.as_int) {
      ASSERT_TRUE(v.has_value()) << c.key << ": " << v.error().message;
      EXPECT_EQ(*v, c.as_int) << c.key;
    } else {
      ASSERT_FALSE(v.has_value()) << c.key;
      EXPECT_NE(v.error().message.find(c.key), std::string::npos) << v.error().message;
    }
  }
  EXPECT_EQ(IntMember<int>(body, "nothing").value(), std::nullopt);
  EXPECT_EQ(IntMember<int>(body, "absent").value(), std::nullopt);
  EXPECT_EQ(IntMember<int64_t>(body, "big").value(), 4294967296);
  EXPECT_EQ(IntMember<int64_t>(body, "max64").value(), INT64_MAX);
  EXPECT_FALSE(IntMember<int64_t>(body, "over64").has_value());
  EXPECT_FALSE(IntMember<uint32_t>(body, "neg").has_value());
  EXPECT_EQ(IntMember<int>(body, "half").error().message,
            "json: cannot unmarshal number 1.5 into field \"half\" of type int");

  EXPECT_EQ(BoolMember(body, "flag").value(), true);
  EXPECT_FALSE(BoolMember(body, "i").has_value());
  EXPECT_EQ(StringMember(body, "text").value(), "5");
  EXPECT_FALSE(StringMember(body, "i").has_value());
  auto list = nlohmann::json::parse(R"({"ok": ["a", "b"], "mixed": ["a", 1], "none": null})");
  EXPECT_EQ(StringsMember(list, "ok").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(StringsMember(list, "mixed").has_value());
  EXPECT_EQ(StringsMember(list, "none").value(), std::nullopt);
}

TEST(Answer, HomeRelativeFolders) {
  testing::TempHome home;
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", home.path()},
      {"~", home.path()},
      {"~/", home.path()},
      {"~/Downloads", home / "Downloads"},
      {"~/a//b/../c/", home / "a/c"},
      {"~user/x", "~user/x"},
      {"/abs/./x", "/abs/./x"},
      {"rel/x", "rel/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(expandDir(in), want) << in;
  unsetenv("HOME");
  EXPECT_EQ(expandDir("~/x"), "/Users/unknown/x");
}

TEST(Answer, LocalTimesCarryANumericOffset) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    std::string want;
  };
  // 1781600700 is 2026-06-16T09:05:00Z.
  std::vector<Case> cases = {
      {"UTC0", "2026-06-16T09:05:00+00:00"},
      {"IST-5:30", "2026-06-16T14:35:00+05:30"},
      {"NST3:30", "2026-06-16T05:35:00-03:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(RFC3339Local(1781600700), c.want) << c.tz;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace tarvolk::web
