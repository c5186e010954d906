// Arguments a command does not read (after its one operand, or any when it
// takes none): a notice on standard error names them, and the result and
// the exit status stay those of the command line without them.
#include <gtest/gtest.h>

#include "support/support.h"

namespace tarvolk {
namespace {

using testing::MakeDir;
using testing::PathExists;
using testing::RunTarvolk;
using testing::TempHome;
using testing::WriteFile;

TEST(IgnoredArgs, NoticeAndUnchangedResult) {
  TempHome home;
  const std::string data = home / "data";
  const auto in = [&](const std::string& name) { return data + "/" + name; };
  WriteFile(in("a"), 3000);
  WriteFile(in("b"), 3000);
  WriteFile(in("sub/c"), 5000);
  WriteFile(home / ".Trash/old.zip", 4000);
  MakeDir(home / "Applications/Visual Studio Code.app");
  struct {
    std::vector<std::string> args;
    size_t read;  // the leading arguments the command reads
    std::string notice;
  } cases[] = {
      {{"space-lens", data, "--top", "1"},
       2,
       "notice: ignored \"--top\" \"1\" after the folder \"" + data +
           "\": flags go before the folder"},
      {{"duplicates", "--min-size", "0", data, home / "sub", "--json"},
       4,
       "notice: ignored \"" + home / "sub" + "\" \"--json\" after the folder \"" + data +
           "\": flags go before the folder"},
      {{"apps", "visual", "--json"},
       2,
       "notice: ignored \"--json\" after the filter \"visual\": flags go before the filter"},
      {{"uninstall", "Visual Studio Code", "--apply", "--force"},
       2,
       "notice: ignored \"--apply\" \"--force\" after the application \"Visual Studio Code\": "
       "flags go before the application"},
      {{"scan", "--cat", "trash", "extra", "--json"},
       3,
       "notice: ignored \"extra\" \"--json\": scan takes no arguments, and flags after one are "
       "not read"},
      {{"clean", "--cat=trash", "now", "--apply", "--shred"},
       2,
       "notice: ignored \"now\" \"--apply\" \"--shred\": clean takes no arguments, and flags "
       "after one are not read"},
      {{"trash", "--", "--json"},
       2,
       "notice: ignored \"--json\": trash takes no arguments, and flags after one are not read"},
      {{"maintenance", "--list", "all"},
       2,
       "notice: ignored \"all\": maintenance takes no arguments"},
      {{"version", "now"}, 1, "notice: ignored \"now\": version takes no arguments"},
      {{"completion", "bash", "zsh"},
       2,
       "notice: ignored \"zsh\" after the shell \"bash\": flags go before the shell"},
  };
  for (const auto& c : cases) {
    auto full = RunTarvolk(c.args);
    auto plain = RunTarvolk({c.args.begin(), c.args.begin() + static_cast<long>(c.read)});
    EXPECT_EQ(full.status, plain.status) << c.args[0];
    EXPECT_EQ(full.out, plain.out) << c.args[0];
    EXPECT_EQ(full.err, c.notice + "\n" + plain.err) << c.args[0];
  }
  // The ignored --apply removed nothing.
  EXPECT_TRUE(PathExists(home / ".Trash/old.zip"));
  EXPECT_TRUE(PathExists(home / "Applications/Visual Studio Code.app"));
}

TEST(IgnoredArgs, NoNoticeWhenEveryArgumentIsRead) {
  TempHome home;
  WriteFile(home / "data/a", 100);
  const std::vector<std::vector<std::string>> cases = {
      {"space-lens", "--top", "3", home / "data"},
      {"space-lens", "--", home / "data"},
      {"apps", "visual"},
      {"scan", "--cat", "trash"},
      {"scan", "--bogus", "x"},   // a flag error: the error is the message
      {"space-lens", "-h", "x"},  // the flag list
      {"uninstall", "--json"},    // the missing operand is the message
  };
  for (const auto& args : cases) {
    auto r = RunTarvolk(args);
    EXPECT_EQ(r.err.find("notice: ignored"), std::string::npos) << args[1] << r.err;
  }
}

}  // namespace
}  // namespace tarvolk
