/*
 * Pins down the helpers that turn file identities, sizes, paths and strings into text and, for
 * identities, back again. The tests share no state: they pass literal inputs to a function and
 * compare the result with a literal, so they can run in any order. Table cases print their input
 * on failure, which identifies the failing row. Many rows sit on a limit of an integer type or
 * hold malformed input, so changing one changes what callers may rely on.
 */
#include <gtest/gtest.h>

#include "util/file_id.h"
#include "util/human.h"
#include "util/path.h"
#include "util/strings.h"

namespace tarvolk::util {
namespace {

TEST(FileId, TextRoundTripsAndRejectsEverythingElse) {
  const FileId big{UINT64_MAX, 18446744073709551000u, INT64_MAX, -5, 999999999};
  EXPECT_EQ(FileIdText(big),
            "18446744073709551615:18446744073709551000:9223372036854775807:-5."
            "999999999");
  EXPECT_EQ(ParseFileId(FileIdText(big)), big);
  // The digits after the dot are a whole number, not a decimal fraction: ".5" parses as 5, and the
  // largest accepted value is 999999999.
  EXPECT_EQ(ParseFileId("2049:12:300:1700000000.5"), (FileId{2049, 12, 300, 1700000000, 5}));
  // Parsing must consume the whole string and take no sign or space that the text form would not
  // write. 18446744073709551616 is one above UINT64_MAX and has to fail, not wrap to 0.
  for (const char* bad :
       {"", "1:2:3:4", "1:2:3:4.", "1:2:3:4.5:", "1:2:-3:4.5", "1:2:3:4.1000000000", "x:2:3:4.5",
        " 1:2:3:4.5", "+1:2:3:4.5", "1:2:3:4.5 ", "1:2:3:4.-5", "18446744073709551616:2:3:4.5",
        "1::3:4.5", "1:2:3:4,5"}) {
    EXPECT_FALSE(ParseFileId(bad).has_value()) << bad;
  }
}

TEST(HumanSize, StepsOf1024WithOneDecimal) {
  struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {1LL << 30, "1.0 GB"},
      {1LL << 40, "1.0 TB"},
      {1LL << 62, "4.0 EB"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.in), c.want) << c.in;
}

TEST(MegabytesToBytes, SaturatesInsteadOfWrapping) {
  // The shift divides by 1048576, giving 2^43 - 1. Shifted back, that is 2^63 - 2^20, which still
  // fits; one megabyte more would be 2^63, past INT64_MAX.
  constexpr int64_t kMaxMB = INT64_MAX >> 20;
  struct {
    int64_t in, want;
  } cases[] = {
      {0, 0},
      {1, 1 << 20},
      {100, 100LL << 20},
      {kMaxMB, kMaxMB << 20},
      {kMaxMB + 1, INT64_MAX},  // the first value whose product wraps
      {INT64_MAX, INT64_MAX},
      {-1, 0},
      {INT64_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MegabytesToBytes(c.in), c.want) << c.in;
}

// A ".." removes the name before it without consulting the disk. Surplus ones vanish at "/" but
// stay in a relative path, so "a/../.." gives "..".
TEST(Path, CleanPathIsLexical) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../..", "/"},
      {"/a/../../b", "/b"},
      {"a/../..", ".."},
      {"./x", "x"},
      {"/Users/bob/.", "/Users/bob"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Path, JoinBaseDirExt) {
  EXPECT_EQ(JoinPath("/home/bob", "Downloads/old/"), "/home/bob/Downloads/old");
  // The joined text is cleaned as well, so a relative part can climb out of its base; joining
  // alone does not confine a path.
  EXPECT_EQ(JoinPath("/home/bob/", "../x"), "/home/x");
  EXPECT_EQ(JoinPath("", "a"), "a");
  EXPECT_EQ(BaseName("/a/b.plist"), "b.plist");
  EXPECT_EQ(BaseName("/a/Foo.app/"), "Foo.app");
  EXPECT_EQ(DirName("/a/b"), "/a");
  EXPECT_EQ(DirName("/a"), "/");
  EXPECT_EQ(Ext("Setup.DMG"), ".DMG");
  EXPECT_EQ(Ext("archive.tar.gz"), ".gz");
  EXPECT_EQ(Ext("/x.d/noext"), "");
  EXPECT_TRUE(UnderRoot("/a/b", "/a"));
  EXPECT_TRUE(UnderRoot("/a", "/a"));
  // A shared text prefix is not enough: the root must end at a slash or at the end of the path.
  EXPECT_FALSE(UnderRoot("/ab", "/a"));
  EXPECT_FALSE(UnderRoot("/a", ""));
}

TEST(Strings, QuoteEscapesLikePercentQ) {
  EXPECT_EQ(Quote("Trash"), "\"Trash\"");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(Quote("\x01\xff"), "\"\\x01\\xff\"");
  EXPECT_EQ(Quote("缓存"), "\"缓存\"");
}

TEST(Strings, PrintableEscapesWhatATerminalWouldObey) {
  struct {
    std::string in, want;
  } cases[] = {
      {"Caches/com.example", "Caches/com.example"},
      {"缓存 café", "缓存 café"},
      {"a\nTOTAL: 0 B", "a\\nTOTAL: 0 B"},
      {"x\033[1A\033[2Ky", "x\\x1b[1A\\x1b[2Ky"},
      {"tab\tcr\rdel\x7f", "tab\\tcr\\rdel\\x7f"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\u009b2J"},                                 // U+009B, a one-character CSI
      {"lone \x9b byte", "lone \\x9b byte"},            // invalid UTF-8
      {"exe\xe2\x80\xaetxt.app", "exe\\u202etxt.app"},  // right-to-left override
      {"back\\slash", "back\\slash"},
  };
  // Backslashes pass through unescaped, so the result is for display and cannot be turned back: a
  // real newline and a typed "\n" look alike.
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.want) << c.in;
}

TEST(Strings, TrimSplitLines) {
  EXPECT_EQ(Trim(" \t x y \n"), "x y");
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(Strings, ValidUtf8ReplacesBadBytes) {
  EXPECT_EQ(ValidUtf8("ok é"), "ok é");
  // The literals are split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(ValidUtf8("a\xff"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Each of the three bytes gets its own U+FFFD, not one for the whole sequence.
  EXPECT_EQ(ValidUtf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace tarvolk::util
