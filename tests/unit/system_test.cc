/*
 * Runs the desktop helpers against fake command-line tools, which give canned output and record
 * their arguments, so both the parsing and the exact command are checked. When a tool fails, hangs
 * or prints something unusable, the caller gets a fallback: the file's modification date, an empty
 * list or an empty string. Text normalizing and os-release parsing are tested on plain strings.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>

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
  // Letters are mapped one by one: the last Σ becomes σ, not the word-final ς.
  EXPECT_EQ(util::Lower("ÉCOLE Straße ΣΑΣ"), "école straße σασ");
  // The byte 0xff is not valid UTF-8; it passes through unchanged and the B after it is still
  // lowered. The literal is split because B is a hex digit and would join the escape.
  EXPECT_EQ(util::Lower("a\xff"
                        "B"),
            "a\xff"
            "b");
}

TEST(LastUsed, ReadsSpotlightDateOrFallsBackToModificationDate) {
  TempDir t;
  WriteFile(t / "f", 1, 3);
  // Matches the age of 3 days given to the file above.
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
  // The last row has a good date but exit status 1, so output counts only when the tool succeeds.
  for (const auto& c : cases) {
    FakeTools fake;
    fake.Add("mdls", c.out, c.status);
    EXPECT_EQ(platform::LastUsed(t / "f"), c.want) << c.out;
    ASSERT_EQ(fake.Calls("mdls").size(), 1u);
    EXPECT_EQ(fake.Calls("mdls")[0],
              (std::vector<std::string>{"-name", "kMDItemLastUsedDate", "-raw", t / "f"}));
  }
  // With neither a tool nor a file there is no date to fall back on.
  FakeTools none;
  EXPECT_EQ(platform::LastUsed(t / "missing"), "");
}

TEST(LastUsed, SpotlightsUtcTimeIsShownAsALocalDate) {
  struct {
    const char* text;
    std::optional<int64_t> unix;
  } parse[] = {
      {"2025-10-03 18:30:00 +0000", 1759516200},
      {"2025-10-03 18:30:00 +0000\n", 1759516200},
      {"2025-10-04 01:30:00 +0700", 1759516200},
      {"2025-10-03 11:00:00 -0730", 1759516200},
      {"2024-02-29 00:00:00 +0000", 1709164800},
      {"(null)", std::nullopt},
      {"2025-10-03", std::nullopt},
      {"2025-10-03 18:30:00", std::nullopt},
      {"2025-13-03 18:30:00 +0000", std::nullopt},
      {"2025-10-03 18:30:00 +0000 x", std::nullopt},
  };
  // The offset is subtracted: 01:30 on the 4th at +0700 and 11:00 on the 3rd at -0730 are both
  // 18:30 UTC on the 3rd. A final newline is accepted, but a missing time or zone, month 13 or
  // trailing text is not.
  for (const auto& c : parse) EXPECT_EQ(platform::parseMdlsDate(c.text), c.unix) << c.text;

  TempDir t;
  WriteFile(t / "f", 1);
  FakeTools fake;
  fake.Add("mdls", "2025-10-03 18:30:00 +0000");
  const char* old = getenv("TZ");
  // Copied, since setenv may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  struct {
    const char* tz;
    const char* want;
  } zones[] = {{"UTC0", "2025-10-03"},
               {"JST-9", "2025-10-04"},
               {"PST8", "2025-10-03"},
               {"<-11>11", "2025-10-03"},
               {"<+0530>-5:30", "2025-10-04"}};
  // POSIX zone strings count hours west of UTC, so JST-9 is nine hours ahead. 18:30 UTC becomes
  // 03:30 on the 4th there, 10:30 on the 3rd in PST8, and exactly 00:00 on the 4th at +0530.
  for (const auto& z : zones) {
    setenv("TZ", z.tz, 1);
    tzset();
    EXPECT_EQ(platform::LastUsed(t / "f"), z.want) << z.tz;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Puts the process-wide zone back for the tests that follow.
  tzset();
}

// A query tool that hangs or prints without end costs a few seconds at
// most, and its caller takes the fallback.
TEST(QueryTools, StuckOrEndlessToolsGiveTheFallback) {
  TempDir t;
  WriteFile(t / "f", 1, 3);
  std::string mdate = util::LocalDate(time(nullptr) - 3 * 86400);
  struct {
    const char* tool;
    const char* script;
    std::function<bool()> fallback;
  } cases[] = {
      {"mdls", "exec sleep 60", [&] { return platform::LastUsed(t / "f") == mdate; }},
      {"mdls", "exec yes '2025-10-03 18:30:00 +0000'",
       [&] { return platform::LastUsed(t / "f") == mdate; }},
      {"pgrep", "exec sleep 60", [] { return platform::RunningPIDs("Foo").empty(); }},
      {"pgrep", "exec yes '123 /Applications/Foo.app/Contents/MacOS/Foo'",
       [] { return platform::RunningPIDs("Foo").empty(); }},
  };
  // The endless tools print well-formed lines, so these rows also show that output cut short is
  // dropped, not parsed.
  for (const auto& c : cases) {
    FakeTools fake;
    fake.AddScript(c.tool, c.script);
    EXPECT_TRUE(c.fallback()) << c.tool << ": " << c.script;
  }
}

TEST(RunningPIDs, KeepsLinesWithAPidBeforeTheFirstSpace) {
  FakeTools fake;
  // " junk" has nothing before its first space and "nospace" has no space, so both are dropped.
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

  // pgrep exits with 1 when nothing matches, which reads as an empty list.
  FakeTools nomatch;
  nomatch.Add("pgrep", "", 1);
  EXPECT_TRUE(platform::RunningPIDs("x").empty());
}

TEST(Notify, QuotesForAppleScriptAndRunsOsascriptOnMac) {
  // Quotes and backslashes are escaped and the newline becomes a space. Unescaped, the message's
  // final backslash would swallow the closing quote.
  EXPECT_EQ(platform::NotifyScript("T\"i\\t", "say \"hi\"\nnow \\"),
            "display notification \"say \\\"hi\\\" now \\\\\" with title \"T\\\"i\\\\t\"");
  FakeTools fake;
  fake.Add("osascript");
  fake.Add("notify-send");
  // The system is an argument, so both branches run on any host.
  platform::Notify("t", "m", platform::NotifyScript("t", "m"), platform::Os::kMac);
  ASSERT_EQ(fake.Calls("osascript").size(), 1u);
  EXPECT_EQ(fake.Calls("osascript")[0],
            (std::vector<std::string>{"-e", "display notification \"m\" with title \"t\""}));
  platform::Notify("t", "m", platform::NotifyScript("t", "m"), platform::Os::kLinux);
  EXPECT_EQ(fake.Calls("notify-send")[0], (std::vector<std::string>{"t", "m"}));
}

TEST(Notify, MissingToolIsIgnored) {
  FakeTools fake;  // neither osascript nor notify-send exists
  // Passes by returning normally; there is no result to check.
  platform::Notify("title", "message");
}

TEST(SystemRelease, PrettyNameOfOsRelease) {
  struct {
    std::string text, name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"ID=fedora\nPRETTY_NAME=Fedora\n", "Fedora"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n", "A \"quoted\" $name"},
      {"PRETTY_NAME=\"bad\x1b[31m\"\n", ""},
      {"NAME=Linux\n", ""},
      {"", ""},
  };
  // Single, double or no quotes are accepted and backslash escapes undone; a value with a control
  // character gives an empty name.
  for (const auto& c : cases) EXPECT_EQ(platform::parseOsRelease(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace tarvolk
