#include "platform/system.h"

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "support/support.h"
#include "util/strings.h"

namespace tarvolk {
namespace {

using testing::FakeTools;
using testing::TempDir;
using testing::WriteFile;

TEST(Normalize, LowerCasesFullUnicodeAndKeepsOnlyAsciiLettersAndDigits) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Visual Studio Code", "visualstudiocode"},
      {"com.Foo-Bar_2", "comfoobar2"},
      {"ÀBC", "bc"},  // à is lower-cased but is not a-z
      {"", ""},
      {"日本語App", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::Normalize(c.in), c.want) << c.in;
  EXPECT_EQ(util::Lower("ÉCOLE Straße ΣΑΣ"), "école straße σασ");
  EXPECT_EQ(util::Lower("a\xff"
                        "B"),
            "a\xff"
            "b");
}

TEST(LastUsed, ReadsSpotlightDateOrFallsBackToModificationDate) {
  TempDir t;
  WriteFile(t / "f", 1, 3);
  std::string mdate = util::LocalDate(time(nullptr) - 3 * 86400);
  struct {
    const char* out;
    int status;
    std::string want;
  } cases[] = {
      {"2024-03-05 10:11:12 +0000", 0, "2024-03-05"},
      {"(null)", 0, mdate},
      {"", 0, mdate},
      {"2024-03-05 10:11:12 +0000", 1, mdate},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    fake.Add("mdls", c.out, c.status);
    EXPECT_EQ(platform::LastUsed(t / "f"), c.want) << c.out;
    ASSERT_EQ(fake.Calls("mdls").size(), 1u);
    EXPECT_EQ(fake.Calls("mdls")[0],
              (std::vector<std::string>{"-name", "kMDItemLastUsedDate", "-raw", t / "f"}));
  }
  FakeTools none;
  EXPECT_EQ(platform::LastUsed(t / "missing"), "");
}

TEST(RunningPIDs, KeepsLinesWithAPidBeforeTheFirstSpace) {
  FakeTools fake;
  fake.Add("pgrep", "123 /Applications/Foo.app/Contents/MacOS/Foo\n junk\nnospace\n456 foo -x\n");
  EXPECT_EQ(
      platform::RunningPIDs("Foo.app"),
      (std::vector<std::string>{"123 /Applications/Foo.app/Contents/MacOS/Foo", "456 foo -x"}));
  EXPECT_EQ(fake.Calls("pgrep")[0], (std::vector<std::string>{"-fl", "--", "Foo.app"}));

  // A pattern or name that looks like an option stays a pattern or name.
  struct {
    std::vector<std::string> (*query)(const std::string&);
    std::vector<std::string> args;
  } rows[] = {{platform::RunningPIDs, {"-fl", "--", "-u0"}},
              {platform::RunningNamed, {"-lx", "--", "-u0"}}};
  for (const auto& r : rows) {
    FakeTools f;
    f.Add("pgrep", "9 x\n");
    EXPECT_EQ(r.query("-u0"), std::vector<std::string>{"9 x"});
    EXPECT_EQ(f.Calls("pgrep"), std::vector<std::vector<std::string>>{r.args});
  }

  FakeTools nomatch;
  nomatch.Add("pgrep", "", 1);
  EXPECT_TRUE(platform::RunningPIDs("x").empty());
}

TEST(Notify, QuotesForAppleScriptAndRunsOsascriptOnMac) {
  EXPECT_EQ(platform::NotifyScript("T\"i\\t", "say \"hi\"\nnow \\"),
            "display notification \"say \\\"hi\\\" now \\\\\" with title \"T\\\"i\\\\t\"");
  FakeTools fake;
  fake.Add("osascript");
  fake.Add("notify-send");
  platform::Notify("t", "m", platform::NotifyScript("t", "m"), platform::Os::kMac);
  ASSERT_EQ(fake.Calls("osascript").size(), 1u);
  EXPECT_EQ(fake.Calls("osascript")[0],
            (std::vector<std::string>{"-e", "display notification \"m\" with title \"t\""}));
  platform::Notify("t", "m", platform::NotifyScript("t", "m"), platform::Os::kLinux);
  EXPECT_EQ(fake.Calls("notify-send")[0], (std::vector<std::string>{"t", "m"}));
}

TEST(Notify, MissingToolIsIgnored) {
  FakeTools fake;  // neither osascript nor notify-send exists
  platform::Notify("title", "message");
}

}  // namespace
}  // namespace tarvolk
