/*
 * Takes a command line from its first word to a handler. Dispatch checks the platform layout,
 * finds the command in the table, prints a note about arguments that will go unread, and then runs
 * the handler, whose result becomes the exit status. The table is the shared state: it is built
 * once, and the lookup, the usage text and the note all read it. The note comes from a probe of
 * the same handler with the same arguments, made before the real run.
 */
#include <algorithm>
#include <iostream>

#include "cli/commands.h"
#include "cli/flags.h"
#include "platform/places.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

int cmdVersion(const Args& args) {
  FlagSet fs("version");
  // A status from Parse ends the command with that exit code, so anything the handler does has to
  // stay below this line.
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  std::cout << "tarvolk " TARVOLK_VERSION "\n";
  return 0;
}

int cmdHelp(const Args& args) {
  FlagSet fs("help");
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  std::cout << UsageText();
  return 0;
}

// "Categories: a, b," wrapped before column 80, later lines indented to
// line up with the first name.
std::string categoryLines() {
  const std::string head = "Categories: ";
  const std::string indent(head.size() + 1, ' ');
  std::string out, line = head;
  const std::vector<std::string_view> cats = platform::ScanCategories();
  for (size_t i = 0; i < cats.size(); i++) {
    std::string piece(cats[i]);
    // The comma is part of the piece before its length is measured, so it counts towards the width
    // and never starts a line.
    if (i + 1 < cats.size()) piece += ",";
    if (line.size() > head.size() && line.size() + 1 + piece.size() > 80) {
      out += line + "\n";
      line = indent + piece;
    } else {
      line += (line.size() > head.size() ? " " : "") + piece;
    }
  }
  return out + line + "\n";
}

}  // namespace

// The completion scripts use these words as `case` labels, so changing one here means changing it
// in the shell logic too. The return after the switch serves only a value outside the enumerators.
std::string_view OperandWord(Operand operand) {
  switch (operand) {
    case Operand::kNone: return "";
    case Operand::kFolder: return "folder";
    case Operand::kApplication: return "application";
    case Operand::kFilter: return "filter";
    case Operand::kShell: return "shell";
    case Operand::kRun: return "run";
  }
  return "";
}

// The usage lines put the flags before the operand: flags after it are
// never read.
const std::vector<Command>& Commands() {
  // Built on the first call and constant from then on, so pointers to entries may be kept, as
  // FindCommand and the completion records do. Aliases come after the operand, which is why
  // version and help spell out kNone; other entries may leave both off.
  static const std::vector<Command> table = {
      {"scan", cmdScan, "scan [--cat a,b] [--min-size MB] [--json]",
       "scan the junk categories (read-only)"},
      {"clean", cmdClean, "clean [--cat a,b] [--min-size MB] [--apply] [--shred]",
       "remove what the scan finds (a dry run without --apply)"},
      {"trash", cmdTrash, "trash [--json]", "report what the Trash holds"},
      {"restore", cmdRestore, "restore [RUN|--last] [--apply] [--json] [PATH...]",
       "list the quarantine runs, or put one back (a dry run without --apply)", Operand::kRun},
      {"apps", cmdApps, "apps [--json] [filter]", "list the installed applications",
       Operand::kFilter},
      {"large-files", cmdLargeFiles, "large-files [--dir path] [--min-size MB] [--days N] [--json]",
       "find large or old files"},
      {"space-lens", cmdSpaceLens, "space-lens [--top N] [--depth 1|2] [--json] [dir]",
       "show the biggest entries of a folder", Operand::kFolder},
      {"duplicates", cmdDuplicates, "duplicates [--dir path] [--min-size MB] [--json] [dir]",
       "find files with identical content", Operand::kFolder},
      {"privacy", cmdPrivacy, "privacy [--deep] [--apply] [--json]",
       "report or remove browser caches, history and cookies"},
      {"uninstall", cmdUninstall, "uninstall [--apply] [--force] [--json] <app name|path>",
       "remove an application and its leftovers (a dry run without --apply)",
       Operand::kApplication},
      {"maintenance", cmdMaintenance, "maintenance [--tasks a,b] [--list]",
       "run maintenance tasks"},
      {"startup", cmdStartup, "startup [--enable ITEM|--disable ITEM] [--json]",
       "list the startup items, or turn one on or off"},
      {"smartclean", cmdSmartclean,
       "smartclean [--on|--off] [--interval 24] [--trash-mb 500] [--run]",
       "show, change or run the scheduled smart clean"},
      {"dashboard", cmdDashboard, "dashboard [--port 8787] [--open]",
       "serve the web dashboard on 127.0.0.1"},
      {"completion", cmdCompletion, "completion bash|zsh|fish", "print the shell completion script",
       Operand::kShell},
      {"version", cmdVersion, "version", "print the version", Operand::kNone, {"--version", "-v"}},
      {"help", cmdHelp, "", "print the usage text", Operand::kNone, {"--help", "-h"}},
  };
  return table;
}

// Goes through the table in order and returns the first match. The result points into the static
// table and must not be freed.
const Command* FindCommand(std::string_view word) {
  for (const auto& c : Commands()) {
    if (c.name == word || std::find(c.aliases.begin(), c.aliases.end(), word) != c.aliases.end()) {
      return &c;
    }
  }
  return nullptr;
}

std::string UsageText() {
  std::string out =
      "tarvolk " TARVOLK_VERSION
      " — disk cleaning and system care for macOS\n"
      "\n"
      "Usage:\n"
      "  tarvolk                          Smart scan: all junk categories (read-only)\n";
  // The bare `tarvolk` line above is written by hand because it has no entry: Dispatch treats it
  // as a scan. An entry with an empty usage, such as help, is left out but can still be run.
  for (const auto& c : Commands()) {
    if (!c.usage.empty()) out += "  tarvolk " + std::string(c.usage) + "\n";
  }
  out += "\n" + categoryLines() +
         "\n"
         "Safety:\n"
         "  * clean, uninstall, privacy and restore are dry runs unless --apply is\n"
         "    passed; smartclean --run cleans the safe categories into the\n"
         "    quarantine at once.\n"
         "  * Default removal moves files into ~/.Trash/tarvolk-<ts>/ (quarantine),\n"
         "    from where they can be put back until the Trash is emptied;\n"
         "    use --shred only if you accept irreversible deletion.\n"
         "  * tarvolk restore lists quarantined runs and puts them back.\n"
         "  * Emptying the Trash is permanent in either mode, earlier quarantine\n"
         "    folders included: the trash category (part of clean without --cat)\n"
         "    and smartclean --trash-mb do it.\n"
         "  * SIP-protected paths are never touched.\n"
         "\n";
  return out;
}

std::string IgnoredNote(const Command& cmd, const Args& args) {
  // A restore reads every operand (the run, then the paths).
  if (args.empty() || cmd.operand == Operand::kRun) return "";
  Probe probe = ProbeFlags(cmd.run, args);
  // No argument list means that parsing ended early, for instance on a flag error; the real run
  // reports that itself.
  if (!probe.args) return "";
  const auto& left = *probe.args;
  // How many positional arguments the handler reads. For `apps foo --json` the list is foo,
  // --json, so foo is used and --json is named as ignored; for `version foo` nothing is used and
  // foo is named.
  const size_t used = cmd.operand == Operand::kNone ? 0 : 1;
  if (left.size() <= used) return "";
  std::string ignored;
  bool flag_like = false;
  for (size_t i = used; i < left.size(); i++) {
    ignored += (ignored.empty() ? "" : " ") + util::Quote(left[i]);
    // A lone "-" does not count as a flag; "-v" or "--json" does, and adds the hint to the message
    // below.
    flag_like = flag_like || (left[i].size() > 1 && left[i][0] == '-');
  }
  if (used == 0) {
    return "notice: ignored " + ignored + ": " + std::string(cmd.name) + " takes no arguments" +
           (flag_like ? ", and flags after one are not read" : "");
  }
  const std::string word(OperandWord(cmd.operand));
  // left[0] exists here: used is 1 and the list is longer than that.
  return "notice: ignored " + ignored + " after the " + word + " " + util::Quote(left[0]) +
         ": flags go before the " + word;
}

int Dispatch(const Args& args) {
  // Comes before everything else, the usage text included, because that text lists the categories
  // of the layout in use.
  if (auto layout = platform::LayoutFromEnv(); !layout) {
    std::cerr << layout.error().message << "\n";
    return 2;
  }
  if (args.empty()) return cmdScan({});
  const Command* cmd = FindCommand(args[0]);
  if (cmd == nullptr) {
    std::cerr << "unknown command: " << util::Printable(args[0]) << "\n\n";
    std::cout << UsageText();
    return 2;
  }
  // args holds at least the command word at this point, so begin() + 1 is valid; with nothing
  // after it, `rest` is empty.
  Args rest(args.begin() + 1, args.end());
  // Said first: the result that follows may take long or scroll far.
  if (auto note = IgnoredNote(*cmd, rest); !note.empty()) std::cerr << note << "\n";
  return cmd->run(rest);
}

}  // namespace tarvolk::cli
