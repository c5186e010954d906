#include <functional>
#include <iostream>
#include <map>

#include "cli/commands.h"
#include "util/strings.h"

namespace tarvolk::cli {

std::string UsageText() {
  return "tarvolk " TARVOLK_VERSION
         " — disk cleaning and system care for macOS\n"
         "\n"
         "Usage:\n"
         "  tarvolk                          Smart scan: all junk categories (read-only)\n"
         "  tarvolk scan [--cat a,b] [--min-size MB] [--json]\n"
         "  tarvolk clean [--cat a,b] [--min-size MB] [--apply] [--shred]\n"
         "  tarvolk trash [--json]\n"
         "  tarvolk apps [--json] [filter]\n"
         "  tarvolk large-files [--dir path] [--min-size MB] [--days N] [--json]\n"
         "  tarvolk space-lens [dir] [--top N] [--depth 1|2] [--json]\n"
         "  tarvolk duplicates [--dir path] [--min-size MB] [--json] [dir]\n"
         "  tarvolk privacy [--deep] [--apply] [--json]\n"
         "  tarvolk uninstall <app name|path> [--apply] [--force] [--json]\n"
         "  tarvolk maintenance [--tasks a,b] [--list]\n"
         "  tarvolk smartclean [--on|--off] [--interval 24] [--trash-mb 500] [--run]\n"
         "  tarvolk dashboard [--port 8787] [--open]\n"
         "  tarvolk version\n"
         "\n"
         "Categories: user-caches, system-caches, user-logs, system-logs, developer,\n"
         "             ios-backups, mail-junk, photos-junk, trash, downloads-junk,\n"
         "             app-leftovers, startup-items, saved-state, custom\n"
         "\n"
         "Safety:\n"
         "  * clean, uninstall and privacy are dry runs unless --apply is passed;\n"
         "    smartclean --run cleans the safe categories into the quarantine at once.\n"
         "  * Default removal moves files into ~/.Trash/tarvolk-<ts>/ (quarantine),\n"
         "    from where they can be put back until the Trash is emptied;\n"
         "    use --shred only if you accept irreversible deletion.\n"
         "  * Emptying the Trash is permanent in either mode, earlier quarantine\n"
         "    folders included: the trash category (part of clean without --cat)\n"
         "    and smartclean --trash-mb do it.\n"
         "  * SIP-protected paths are never touched.\n"
         "\n";
}

namespace {

int cmdVersion(const Args&) {
  std::cout << "tarvolk " TARVOLK_VERSION "\n";
  return 0;
}

int cmdHelp(const Args&) {
  std::cout << UsageText();
  return 0;
}

const std::map<std::string, std::function<int(const Args&)>, std::less<>>& commandTable() {
  static const std::map<std::string, std::function<int(const Args&)>, std::less<>> table = {
      {"scan", cmdScan},
      {"clean", cmdClean},
      {"trash", cmdTrash},
      {"apps", cmdApps},
      {"uninstall", cmdUninstall},
      {"large-files", cmdLargeFiles},
      {"space-lens", cmdSpaceLens},
      {"duplicates", cmdDuplicates},
      {"privacy", cmdPrivacy},
      {"maintenance", cmdMaintenance},
      {"smartclean", cmdSmartclean},
      {"dashboard", cmdDashboard},
      {"version", cmdVersion},
      {"--version", cmdVersion},
      {"-v", cmdVersion},
      {"help", cmdHelp},
      {"--help", cmdHelp},
      {"-h", cmdHelp},
  };
  return table;
}

}  // namespace

int Dispatch(const Args& args) {
  if (args.empty()) return cmdScan({});
  auto it = commandTable().find(args[0]);
  if (it == commandTable().end()) {
    std::cerr << "unknown command: " << util::Printable(args[0]) << "\n\n";
    std::cout << UsageText();
    return 2;
  }
  return it->second(Args(args.begin() + 1, args.end()));
}

}  // namespace tarvolk::cli
