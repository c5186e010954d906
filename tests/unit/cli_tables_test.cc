// The command table and what is made from it: the usage text, the flags a
// probe reads from each handler, the roff escaping of the manual page.
#include <gtest/gtest.h>

#include <set>

#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/flags.h"
#include "cli/manual.h"

namespace tarvolk::cli {
namespace {

TEST(CliTables, UsageTextListsTheTableAndTheCategories) {
  const std::string usage = UsageText();
  for (const auto& c : Commands()) {
    if (c.usage.empty()) continue;
    EXPECT_NE(usage.find("\n  tarvolk " + std::string(c.usage) + "\n"), std::string::npos)
        << c.name;
  }
  EXPECT_NE(usage.find("\n\nCategories: user-caches, system-caches, user-logs, system-logs, "
                       "developer,\n"
                       "             ios-backups, mail-junk, photos-junk, trash, "
                       "downloads-junk,\n"
                       "             app-leftovers, startup-items, saved-state, custom\n\n"),
            std::string::npos)
      << usage;
}

TEST(CliTables, NamesAndAliasesFindTheirCommand) {
  std::set<std::string_view> words;
  for (const auto& c : Commands()) {
    EXPECT_EQ(FindCommand(c.name), &c);
    EXPECT_TRUE(words.insert(c.name).second) << c.name;
    for (auto a : c.aliases) {
      EXPECT_EQ(FindCommand(a), &c);
      EXPECT_TRUE(words.insert(a).second) << a;
    }
  }
  EXPECT_EQ(FindCommand("Scan"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
}

TEST(CliTables, EveryHandlerParsesItsFlagsFirst) {
  // A probe stops each handler at its flag parsing; one that never got
  // there would have run the whole command.
  for (const auto& c : Commands()) {
    Probe p = ProbeFlags(c.run, {});
    EXPECT_TRUE(p.reached) << c.name;
    ASSERT_TRUE(p.args) << c.name;
    EXPECT_TRUE(p.args->empty()) << c.name;
  }
  std::vector<std::string> names;
  for (const auto& f : CommandFlags(*FindCommand("scan"))) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cat", "days", "json", "limit", "min-size"}));
}

TEST(CliTables, ProbeReportsThePositionalArguments) {
  const Command& lens = *FindCommand("space-lens");
  Probe p = ProbeFlags(lens.run, {"--top", "3", "/x", "--depth", "2"});
  ASSERT_TRUE(p.args);
  EXPECT_EQ(*p.args, (std::vector<std::string>{"/x", "--depth", "2"}));
  EXPECT_FALSE(ProbeFlags(lens.run, {"--top", "x"}).args);  // a flag error
  EXPECT_FALSE(ProbeFlags(lens.run, {"-h", "/x"}).args);    // the flag list
  // The probe ends with the handler: the next parse is a real one again.
  FlagSet fs("x");
  bool b = false;
  fs.Bool("b", &b, false, "b");
  EXPECT_EQ(fs.Parse({"--nope"}, std::cerr), 2);
}

TEST(CliTables, IgnoredNote) {
  const Command& lens = *FindCommand("space-lens");
  const Command& scan = *FindCommand("scan");
  EXPECT_EQ(IgnoredNote(lens, {"/x", "--top", "3"}),
            "notice: ignored \"--top\" \"3\" after the folder \"/x\": flags go before the folder");
  EXPECT_EQ(IgnoredNote(lens, {"/x"}), "");
  EXPECT_EQ(IgnoredNote(lens, {"--top"}), "");  // a flag error, said by the command
  EXPECT_EQ(IgnoredNote(scan, {"a b"}), "notice: ignored \"a b\": scan takes no arguments");
  EXPECT_EQ(IgnoredNote(scan, {"-"}), "notice: ignored \"-\": scan takes no arguments");
  EXPECT_EQ(IgnoredNote(scan, {}), "");
}

TEST(CliTables, RoffEscapes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"--min-size", "\\-\\-min\\-size"},
      {"a\\b", "a\\eb"},
      {".hidden", "\\&.hidden"},
      {"'quoted'", "\\&'quoted'"},
      {"x\n.y", "x\n\\&.y"},
      {"~/Library", "~/\\:Library"},
      {"a — b", "a \\[u2014] b"},
      {"\xF0\x9F\x8E\x89", "\\[u1F389]"},
      {"bad\xFF", "bad\\[uFFFD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Roff(c.in), c.out) << c.in;
}

TEST(CliTables, CompletionScriptsForThreeShells) {
  for (auto shell : CompletionShells()) EXPECT_TRUE(CompletionScript(shell)) << shell;
  auto bad = CompletionScript("tcsh");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown shell \"tcsh\" (bash, zsh or fish)");
}

}  // namespace
}  // namespace tarvolk::cli
