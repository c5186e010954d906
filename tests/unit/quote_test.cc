/*
 * Checks the quoting helpers by having their output read back. ThroughShell hands a quoted word to
 * a real /bin/sh, and AppleUnquote is a small reader standing in for AppleScript. The hostile
 * texts pass through one or both readers and must come out byte for byte the same. Two tables then
 * pin exact spellings, which a round trip alone would leave free to vary.
 */
#include "util/quote.h"

#include <gtest/gtest.h>

#include "util/exec.h"

namespace tarvolk::util {
namespace {

// Labels and paths a hostile job file could carry.
const std::string kHostile[] = {
    "plain",
    "",
    "it's",
    "'",
    "''",
    "a'b'c",
    "x; rm -rf ~",
    "$(touch pwned)`id`",
    "\"quoted\" \\back\\slash\\",
    "\\'\\\"",
    "tab\tand\nnewline",
    "ends with backslash\\",
    "-n",
    "*?[a]{b,c}~",
    "ünïcödé ✓",
};

// What /bin/sh makes of `word` as one argument.
std::string ThroughShell(const std::string& word) {
  ExecOptions opts;
  opts.trim = false;
  // The word is pasted into the script unquoted, so its own quoting is all that protects it.
  // printf '%s' adds no newline and, unlike echo, does not take "-n" as an option.
  auto r = Exec("/bin/sh", {"-c", "printf '%s' " + word}, opts);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.output;
}

// Reads an AppleScript string literal the way AppleScript does: \\ \" \n
// \t \r escapes, anything else literal.
std::string AppleUnquote(const std::string& lit) {
  EXPECT_GE(lit.size(), 2u);
  EXPECT_EQ(lit.front(), '"');
  EXPECT_EQ(lit.back(), '"');
  std::string out;
  for (size_t i = 1; i + 1 < lit.size(); i++) {
    char c = lit[i];
    if (c == '"') ADD_FAILURE() << "unescaped quote inside " << lit;
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = lit[++i];
    // The index has already moved past the escaped character, so \" does not reach the bare-quote
    // check above.
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
  }
  return out;
}

TEST(Quote, ShellReceivesEveryTextUnchanged) {
  for (const auto& s : kHostile) {
    EXPECT_EQ(ThroughShell(shQuote(s)), s) << s;
    EXPECT_EQ(ThroughShell(shWord(s)), s) << s;
  }
}

TEST(Quote, AppleLiteralThenShellGivesTheText) {
  // The administrator prompt: AppleScript reads the literal, the shell the
  // command line inside it.
  for (const auto& s : kHostile) {
    std::string cmd = "printf '%s' " + shQuote(s);
    std::string lit = appleQuote(cmd);
    EXPECT_EQ(AppleUnquote(lit), cmd) << s;
    EXPECT_EQ(ThroughShell(shQuote(AppleUnquote(appleQuote(s)))), s) << s;
  }
}

TEST(Quote, ExactForms) {
  struct {
    std::string in, sh, word, apple;
  } cases[] = {
      {"com.example.job", "'com.example.job'", "com.example.job", "\"com.example.job\""},
      {"it's", "'it'\\''s'", "'it'\\''s'", "\"it's\""},
      {"a\"b\\c", "'a\"b\\c'", "'a\"b\\c'", "\"a\\\"b\\\\c\""},
      {"", "''", "''", "\"\""},
      {"/Library/Launch Daemons/x.plist", "'/Library/Launch Daemons/x.plist'",
       "'/Library/Launch Daemons/x.plist'", "\"/Library/Launch Daemons/x.plist\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shQuote(c.in), c.sh) << c.in;
    EXPECT_EQ(shWord(c.in), c.word) << c.in;
    EXPECT_EQ(appleQuote(c.in), c.apple) << c.in;
  }
}

TEST(Quote, PercentEncodedPaths) {
  // A percent sign is itself encoded, so "%41" becomes "%2541" and cannot later decode to "A".
  struct {
    std::string in, out;
  } cases[] = {
      {"/home/u/a-b_c.d~/x", "/home/u/a-b_c.d~/x"},
      {"/tmp/it's a \"file\"", "/tmp/it%27s%20a%20%22file%22"},
      {"/a\\b'], ''", "/a%5Cb%27%5D%2C%20%27%27"},
      {"/r\xC3\xA9sum\xC3\xA9/%41\n", "/r%C3%A9sum%C3%A9/%2541%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncodePath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvolk::util
