/*
 * Checks the command-line flag parser by running one fixed set of three flags over tables of
 * argument lists. ParseScan builds a fresh FlagSet for each list and gathers the outcome in a
 * Parsed, which the table tests compare field by field. An empty status means the arguments were
 * accepted; a set one holds 0 for a help request or 2 for a bad argument. The last two tests call
 * Usage and ParseInt directly.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvolk::cli {
namespace {

struct Parsed {
  std::string cat;
  int64_t min = 0;
  bool json = false;
  std::vector<std::string> rest;
  std::optional<int> status;
  std::string err;
};

// The flags write through pointers into p, so p has to outlive the Parse call. With no arguments
// min ends as 1, the default registered here, not the 0 Parsed starts with.
Parsed ParseScan(std::vector<std::string> args) {
  Parsed p;
  FlagSet fs("scan");
  fs.String("cat", &p.cat, "", "comma-separated category filter");
  fs.Int("min-size", &p.min, 1, "minimum size in MB (0 = all)");
  fs.Bool("json", &p.json, false, "machine-readable output");
  std::ostringstream err;
  p.status = fs.Parse(args, err);
  p.err = err.str();
  p.rest = fs.Args();
  return p;
}

// Flags are listed by name, not in the order ParseScan registers them, and an empty or false
// default is left out.
const char* kUsage =
    "Usage of scan:\n"
    "  -cat string\n    \tcomma-separated category filter\n"
    "  -json\n    \tmachine-readable output\n"
    "  -min-size int\n    \tminimum size in MB (0 = all) (default 1)\n";

// Parsing stops at the first argument that is not a flag: "pos" and "-" stay in rest with all that
// follows, while "--" is dropped. A leading 0 means octal, so "010" gives 8.
TEST(Flags, AcceptedForms) {
  struct {
    std::vector<std::string> args;
    std::string cat;
    int64_t min;
    bool json;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "", 1, false, {}},
      {{"--cat", "trash", "-json"}, "trash", 1, true, {}},
      {{"-cat=a,b", "--min-size=0"}, "a,b", 0, false, {}},
      {{"--min-size", "0x10"}, "", 16, false, {}},
      {{"--min-size", "0o10"}, "", 8, false, {}},
      {{"--min-size", "010"}, "", 8, false, {}},
      {{"--min-size", "0b101"}, "", 5, false, {}},
      {{"--min-size", "-3"}, "", -3, false, {}},
      {{"--min-size", "1_000"}, "", 1000, false, {}},
      {{"--json=false", "--cat="}, "", 1, false, {}},
      {{"--json", "false"}, "", 1, true, {"false"}},  // a switch takes no separate value
      {{"pos", "--json"}, "", 1, false, {"pos", "--json"}},
      {{"--json", "--", "--cat", "x"}, "", 1, true, {"--cat", "x"}},
      {{"-", "--json"}, "", 1, false, {"-", "--json"}},
  };
  for (const auto& c : cases) {
    auto p = ParseScan(c.args);
    EXPECT_FALSE(p.status) << p.err;
    EXPECT_EQ(p.cat, c.cat);
    EXPECT_EQ(p.min, c.min);
    EXPECT_EQ(p.json, c.json);
    EXPECT_EQ(p.rest, c.rest);
  }
}

// Messages name the flag with one dash however it was typed. "08" fails because 8 is no octal
// digit, and "-help" ends parsing before "--nope" is seen.
TEST(Flags, ErrorsPrintTheMessageAndTheFlagList) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--nope"}, 2, "flag provided but not defined: -nope\n"},
      {{"--min-size", "abc"}, 2, "invalid value \"abc\" for flag -min-size: parse error\n"},
      {{"--min-size", "99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -min-size: value out of range\n"},
      {{"--min-size", "08"}, 2, "invalid value \"08\" for flag -min-size: parse error\n"},
      {{"--min-size=1__0"}, 2, "invalid value \"1__0\" for flag -min-size: parse error\n"},
      {{"--json=maybe"}, 2, "invalid boolean value \"maybe\" for -json: parse error\n"},
      {{"--cat"}, 2, "flag needs an argument: -cat\n"},
      {{"---x"}, 2, "bad flag syntax: ---x\n"},
      {{"-=x"}, 2, "bad flag syntax: -=x\n"},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-help", "--nope"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto p = ParseScan(c.args);
    ASSERT_TRUE(p.status) << c.args[0];
    EXPECT_EQ(*p.status, c.status) << c.args[0];
    EXPECT_EQ(p.err, c.message + kUsage) << c.args[0];
  }
}

TEST(Flags, TextDefaultsAreQuotedInTheList) {
  FlagSet fs("x");
  std::string s;
  int64_t n;
  fs.String("dir", &s, "~/Downloads", "folder");
  fs.Int("top", &n, 0, "how many");
  EXPECT_EQ(fs.Usage(),
            "Usage of x:\n  -dir string\n    \tfolder (default \"~/Downloads\")\n"
            "  -top int\n    \thow many\n");
}

// An underscore may stand between digits or after the base prefix, so "0x_1f" is 16 + 15 = 31.
TEST(Flags, ParseIntEdges) {
  std::string why;
  EXPECT_EQ(ParseInt("9223372036854775807", &why), INT64_MAX);
  EXPECT_EQ(ParseInt("-9223372036854775808", &why), INT64_MIN);
  EXPECT_FALSE(ParseInt("9223372036854775808", &why));
  EXPECT_EQ(why, "value out of range");
  EXPECT_FALSE(ParseInt("", &why));
  EXPECT_EQ(why, "parse error");
  EXPECT_FALSE(ParseInt("0x", &why));
  EXPECT_FALSE(ParseInt("_1", &why));
  EXPECT_FALSE(ParseInt("1_", &why));
  EXPECT_EQ(ParseInt("0x_1f", &why), 31);
}

}  // namespace
}  // namespace tarvolk::cli
