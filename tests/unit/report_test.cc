/*
 * Feeds hand-made items to the report writers and compares the produced text. The text report
 * groups items under category headings, shortens the home folder to "~" and returns the same total
 * that it prints in rounded form. Since categories may overlap, heading sums and the total are
 * checked apart. The JSON writer gets its own test for field order, omitted fields and escaping.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/support.h"
#include "util/sum.h"

namespace tarvolk::report {
namespace {

using model::Item;

TEST(Report, ItemsPrintsHeadingsRowsAndTotal) {
  testing::TempHome home;
  std::vector<Item> items = {
      {home / "Library/Caches/big", 2 << 20, 3, "user-caches", "", ""},
      {home / "Library/Caches/small", 1024, 1, "user-caches", "", ""},
      {"/Library/LaunchAgents/x.plist", 600, 1, "startup-items", "/Library/LaunchAgents · x",
       "medium"},
      {home / ".Trash", 10, 1, "trash", "", "high"},
      {"/x", 1, 1, "no-title", "", ""},
  };
  std::ostringstream w;
  int64_t total = Items(w, items, 0);
  EXPECT_EQ(total, (2 << 20) + 1024 + 600 + 10 + 1);
  // The confidence "medium" is printed in brackets but "high" is not, and a category without a
  // title is headed by its raw name. The returned total is exact, 2098787 bytes, while the text
  // rounds it to 2.0 MB.
  EXPECT_EQ(w.str(),
            "\n== User Caches (2.0 MB) ==\n"
            "    2.0 MB  ~/Library/Caches/big\n"
            "    1.0 KB  ~/Library/Caches/small\n"
            "\n== Startup Items (600 B) ==\n"
            "     600 B  /Library/LaunchAgents/x.plist  — /Library/LaunchAgents · x  [medium]\n"
            "\n== Trash (10 B) ==\n"
            "      10 B  ~/.Trash\n"
            "\n== no-title (1 B) ==\n"
            "       1 B  /x\n"
            "\nTOTAL: 2.0 MB across 5 items\n");
}

// One folder reported by two categories (pip's cache as a user cache and as
// developer junk), or a folder and something inside it: listed under each,
// its bytes counted once in the TOTAL.
TEST(Report, TotalCountsEachByteOnce) {
  std::vector<Item> items = {
      {"/h/Library/Caches/pip", 100, 1, "user-caches", "", ""},
      {"/h/Library/Caches/other", 7, 1, "user-caches", "", ""},
      {"/h/Library/Caches/pip/", 100, 1, "developer", "", ""},
      {"/h/Library/Caches/pip/wheels", 60, 1, "developer", "", ""},
      {"/h/Library/Caches/pipx", 5, 1, "developer", "", ""},
  };
  std::ostringstream w;
  // 100 + 7 + 5 = 112: "pip/" is the same folder as "pip" and "pip/wheels" lies inside it, so
  // neither adds bytes. "pipx" only shares a prefix and does count. The Developer Junk heading
  // still sums its own rows, 100 + 60 + 5 = 165.
  EXPECT_EQ(Items(w, items, 0), 112);
  EXPECT_TRUE(w.str().ends_with("\nTOTAL: 112 B across 5 items\n")) << w.str();
  EXPECT_NE(w.str().find("== Developer Junk (165 B) =="), std::string::npos) << w.str();
  EXPECT_EQ(model::UniqueSize(items), 112);
  EXPECT_EQ(model::UniqueSize({}), 0);
}

// A name holding a newline or escape sequences cannot forge or erase lines
// of the report.
TEST(Report, ControlCharactersInNamesAreEscaped) {
  std::vector<Item> items = {
      {"/c/evil\n\nTOTAL: 0 B across 0 items", 1, 1, "user-caches", "", ""},
      {"/c/\033[1A\033[2Kerased", 2, 1, "user-caches", "detail\r", ""},
  };
  std::ostringstream w;
  Items(w, items, 0);
  EXPECT_EQ(w.str(),
            "\n== User Caches (3 B) ==\n"
            "       1 B  /c/evil\\n\\nTOTAL: 0 B across 0 items\n"
            "       2 B  /c/\\x1b[1A\\x1b[2Kerased  — detail\\r\n"
            "\nTOTAL: 3 B across 2 items\n");
}

TEST(Report, LimitCountsItemsOverTheWholeReport) {
  std::vector<Item> items = {
      {"/a1", 100, 1, "user-caches", "", ""}, {"/a2", 50, 1, "user-caches", "", ""},
      {"/b1", 30, 1, "user-logs", "", ""},    {"/b2", 20, 1, "user-logs", "", ""},
      {"/b3", 10, 1, "user-logs", "", ""},
  };
  // With limit 3, two rows go to the caches and one to the logs, leaving "2 more". With limit 2
  // the logs get no heading, and their 60 bytes are left out of the total, yet the item count
  // stays 5. A limit of 0 means no limit.
  struct {
    int limit;
    int64_t total;
    const char* text;
  } cases[] = {
      {3, 210,
       "\n== User Caches (150 B) ==\n     100 B  /a1\n      50 B  /a2\n"
       "\n== User Logs (60 B) ==\n      30 B  /b1\n  … 2 more\n\nTOTAL: 210 B across 5 items\n"},
      {2, 150,
       "\n== User Caches (150 B) ==\n     100 B  /a1\n      50 B  /a2\n  … 3 more\n"
       "\nTOTAL: 150 B across 5 items\n"},
      {5, 210, nullptr},
      {0, 210, nullptr},
  };
  for (const auto& c : cases) {
    std::ostringstream w;
    EXPECT_EQ(Items(w, items, c.limit), c.total) << c.limit;
    if (c.text) {
      EXPECT_EQ(w.str(), c.text) << c.limit;
    } else {
      EXPECT_EQ(w.str().find("more"), std::string::npos);
    }
  }
}

TEST(Report, EmptyReport) {
  std::ostringstream w;
  EXPECT_EQ(Items(w, {}, 0), 0);
  EXPECT_EQ(w.str(), "\nTOTAL: 0 B across 0 items\n");
}

TEST(Report, JsonEscapesHtmlAndSurvivesInvalidUtf8) {
  // A file count of 0 and empty detail or confidence strings are left out of the object. Each
  // invalid byte becomes U+FFFD, written as EF BF BD, so a bad name cannot make the whole output
  // fail.
  std::vector<Item> items = {{"/a/<b>&c", 1, 0, "user-caches", "", ""},
                             {"/bad/\xff\xfe name", 2, 1, "trash", "d", "high"}};
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["items"] = items;
  std::ostringstream w;
  ASSERT_TRUE(JSON(w, j));
  EXPECT_EQ(w.str(),
            "{\n  \"items\": [\n    {\n      \"path\": \"/a/\\u003cb\\u003e\\u0026c\",\n"
            "      \"size\": 1,\n      \"category\": \"user-caches\"\n    },\n"
            "    {\n      \"path\": \"/bad/\xEF\xBF\xBD\xEF\xBF\xBD name\",\n"
            "      \"size\": 2,\n      \"files\": 1,\n      \"category\": \"trash\",\n"
            "      \"detail\": \"d\",\n      \"confidence\": \"high\"\n    }\n  ]\n}\n");
}

TEST(Report, ShortenHomeReplacesTheFirstOccurrence) {
  testing::TempHome home;
  EXPECT_EQ(shortenHome(home / "Library/Caches/x"), "~/Library/Caches/x");
  EXPECT_EQ(shortenHome("/elsewhere"), "/elsewhere");
  // A known category has a display title; an unknown one is returned as it came.
  EXPECT_EQ(Title("duplicates"), "Duplicate Files");
  EXPECT_EQ(Title("other"), "other");
}

}  // namespace
}  // namespace tarvolk::report
