// Shell completion scripts for bash, zsh and fish, written from the command
// table and each command's own flag set, so that a new command or flag is
// completed without an edit here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/flags.h"
#include "util/error.h"

namespace tarvolk::cli {

// What the value of a flag names, for completing it.
enum class FlagValues { kOther, kCategories, kTasks, kFolder };

// The kind of value of the flag `name` in every command that has it:
// "cat" takes scan categories, "tasks" maintenance task names (both
// comma-separated), "dir" a folder.
FlagValues ValuesOf(std::string_view name);

// The flags of a command, read from its handler (ProbeFlags).
std::vector<FlagInfo> CommandFlags(const Command& cmd);

// The shells there is a script for: "bash", "zsh", "fish".
const std::vector<std::string_view>& CompletionShells();

// The completion script for `shell`; "unknown shell %q (bash, zsh or
// fish)" otherwise.
Result<std::string> CompletionScript(std::string_view shell);

}  // namespace tarvolk::cli
