// One handler per command word. Each takes the arguments after the word,
// writes to standard output and standard error, and returns the exit status.
// Every handler defines its flags and parses them (FlagSet::Parse) before it
// does anything else: -h, the check for ignored arguments, the completions
// and the manual page read a command's flags that way (ProbeFlags).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvolk::cli {

using Args = std::vector<std::string>;
using Handler = int (*)(const Args&);

int cmdScan(const Args& args);         // cmd_scan.cc
int cmdClean(const Args& args);        // cmd_clean.cc
int cmdTrash(const Args& args);        // cmd_clean.cc
int cmdRestore(const Args& args);      // cmd_restore.cc
int cmdApps(const Args& args);         // cmd_apps.cc
int cmdUninstall(const Args& args);    // cmd_uninstall.cc
int cmdLargeFiles(const Args& args);   // cmd_disk.cc
int cmdSpaceLens(const Args& args);    // cmd_disk.cc
int cmdDuplicates(const Args& args);   // cmd_duplicates.cc
int cmdPrivacy(const Args& args);      // cmd_privacy.cc
int cmdMaintenance(const Args& args);  // cmd_maintenance.cc
int cmdStartup(const Args& args);      // cmd_startup.cc
int cmdSmartclean(const Args& args);   // cmd_smartclean.cc
int cmdDashboard(const Args& args);    // cmd_dashboard.cc
int cmdCompletion(const Args& args);   // completion.cc

// What the one positional argument of a command is; a command reads its
// first positional argument at most.
enum class Operand { kNone, kFolder, kApplication, kFilter, kShell, kRun };

// The word for an operand in messages and the manual ("folder"...); empty
// for kNone.
std::string_view OperandWord(Operand operand);

// One entry of the command table.
struct Command {
  std::string_view name;
  Handler run;
  std::string_view usage;    // its line of the usage text after "tarvolk "; empty: not listed
  std::string_view summary;  // what it does, in a few words
  Operand operand = Operand::kNone;
  std::vector<std::string_view> aliases = {};
};

// The command table, in the order of the usage text. The usage text, the
// dispatcher, the completions and the manual page are all made from it.
const std::vector<Command>& Commands();

// The command named `word` (its name or an alias, exactly), or nullptr.
const Command* FindCommand(std::string_view word);

// The usage text, printed by `help` and after an unknown command.
std::string UsageText();

// The one line that names the arguments the command will not read (those
// after its operand, or every positional one when it takes none), with the
// reason; empty when it reads them all or they end in a flag error.
std::string IgnoredNote(const Command& cmd, const Args& args);

// Dispatches on args[0] (the program name excluded). Returns the exit status.
int Dispatch(const Args& args);

}  // namespace tarvolk::cli
