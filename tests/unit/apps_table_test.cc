// The text helpers and the table of `tarvolk apps`.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cmd_apps.h"

namespace tarvolk::cli {
namespace {

// Only A-Z and a-z fold: "É" and "é" stay different, yet "cole" is found in "École" because the
// remaining letters are ASCII. An empty search text is found in everything, even in an empty
// string.
TEST(ContainsFold, FoldsAsciiLettersOnly) {
  struct {
    const char* s;
    const char* sub;
    bool want;
  } cases[] = {
      {"Apple Mail", "mail", true},
      {"com.apple.MAIL", "Mail", true},
      {"Mai", "mail", false},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"ÉCOLE", "école", false},
      {"École", "école", false},
      {"École", "cole", true},
  };
  for (const auto& c : cases) EXPECT_EQ(containsFold(c.s, c.sub), c.want) << c.s << " / " << c.sub;
}

// `max` decides whether to cut and `keep` how much stays before the ellipsis. "é" with 27 b's is
// 29 bytes but 28 characters, so it is left whole. When both are 42, 43 d's become 42 and the
// ellipsis, so a cut text can be longer than `max`.
TEST(CutChars, CountsCharactersNotBytes) {
  struct {
    std::string s;
    size_t max, keep;
    std::string want;
  } cases[] = {
      {std::string(28, 'a'), 28, 27, std::string(28, 'a')},
      {std::string(29, 'a'), 28, 27, std::string(27, 'a') + "…"},
      {"é" + std::string(27, 'b'), 28, 27, "é" + std::string(27, 'b')},  // 28 characters
      {"日本語" + std::string(26, 'c'), 28, 27, "日本語" + std::string(24, 'c') + "…"},
      {std::string(43, 'd'), 42, 42, std::string(42, 'd') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutChars(c.s, c.max, c.keep), c.want) << c.s;
}

inventory::App MakeApp(const std::string& name, const std::string& id, int64_t size,
                       const std::string& last_used) {
  inventory::App a;
  a.Name = name;
  a.BundleID = id;
  a.Size = size;
  a.LastUsed = last_used;
  return a;
}

// Rows keep the order given: the name of n's stays last, so sorting is up to the caller. An
// unknown date shows as "?", while a missing identifier leaves its column blank after the padding.
// The total adds bytes before rounding: 1536 + 100 + 2048 + 1 = 3685, or 3.6 KB.
TEST(AppsTable, RowsColumnsFilterAndTotals) {
  std::vector<inventory::App> apps = {
      MakeApp("Mailbird", "com.getmailbird.Mailbird", 1536, "2024-01-02"),
      MakeApp("Notes", "", 100, ""),
      MakeApp("Ünïcödé Åpp", "org.x.MAILER", 2048, "2023-12-31"),
      MakeApp(std::string(29, 'n'), "a." + std::string(44, 'z'), 1, ""),
  };
  std::ostringstream all;
  writeAppsTable(all, apps, "");
  EXPECT_EQ(
      all.str(),
      "Installed applications (by name):\n"
      "      SIZE  NAME                         LAST USED              BUNDLE ID\n"
      "    1.5 KB  Mailbird                     2024-01-02             com.getmailbird.Mailbird\n"
      "     100 B  Notes                        ?                      \n"
      "    2.0 KB  Ünïcödé Åpp                  2023-12-31             org.x.MAILER\n"
      "       1 B  " +
          std::string(27, 'n') + "… ?                      a." + std::string(40, 'z') +
          "…\n"
          "\nTOTAL: 3.6 KB across 4 apps\n");

  // The filter looks at names and identifiers: the second row matches only through "org.x.MAILER".
  // The total covers just the rows shown, 1536 + 2048 = 3584 bytes, exactly 3.5 KB.
  std::ostringstream mail;
  writeAppsTable(mail, apps, "MaIl");
  EXPECT_EQ(
      mail.str(),
      "Installed applications (by name):\n"
      "      SIZE  NAME                         LAST USED              BUNDLE ID\n"
      "    1.5 KB  Mailbird                     2024-01-02             com.getmailbird.Mailbird\n"
      "    2.0 KB  Ünïcödé Åpp                  2023-12-31             org.x.MAILER\n"
      "\nTOTAL: 3.5 KB across 2 apps\n");
}

}  // namespace
}  // namespace tarvolk::cli
