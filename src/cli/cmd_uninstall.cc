// `tarvolk uninstall`: plans the removal of one application with its
// leftovers and, with --apply, hands the plan to the cleaner.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/clean_summary.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "report/report.h"
#include "uninstall/apply.h"
#include "uninstall/plan.h"
#include "util/strings.h"

namespace tarvolk::cli {

int cmdUninstall(const Args& args) {
  FlagSet fs("uninstall");
  bool apply, shred, force, json;
  fs.Bool("apply", &apply, false, "actually remove (default: dry run)");
  fs.Bool("shred", &shred, false, "permanent deletion instead of Trash quarantine");
  fs.Bool("force", &force, false, "quit the app if it is running");
  fs.Bool("json", &json, false, "machine-readable plan");
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  if (fs.Args().empty() || fs.Args()[0].empty()) {
    std::cerr << "usage: tarvolk uninstall [--apply] [--force] <app name|path>\n";
    return 2;
  }

  auto plan = uninstall::Find(fs.Args()[0]);
  if (!plan) {
    std::cerr << plan.error().message << "\n";
    return 1;
  }
  if (json && !apply) {
    report::JSON(std::cout, *plan);
    return 0;
  }
  const inventory::App& app = plan->App;
  std::cout << "Uninstall plan for " << util::Printable(app.Name) << " ("
            << util::Printable(app.BundleID) << ") " << util::Printable(app.Version) << "\n";
  if (!plan->Running.empty()) {
    std::string list;
    for (const auto& p : plan->Running) list += (list.empty() ? "" : " ") + p;
    std::cout.flush();
    std::cerr << "WARNING: app is running: [" << util::Printable(list)
              << "] — quit it or pass --force\n";
    if (!force) return 3;
  }
  report::Items(std::cout, plan->Items, 0);
  if (!plan->Kept.empty()) {
    std::cout << "\nKept (shared with other applications):\n";
    for (const auto& k : plan->Kept) std::cout << "  " << k.Path << " — " << k.Why << "\n";
  }
  if (!apply) {
    std::cout << "\nDRY RUN — add --apply to remove the app and all listed leftovers.\n";
    return 0;
  }

  // Asked to quit, the application is not waited for: the removal goes on
  // as soon as osascript returns.
  if (force && !plan->Running.empty()) uninstall::RequestQuit(app.BundleID);
  auto sum = uninstall::Remove(*plan, shred ? clean::kShred : clean::kQuarantine);
  PrintCleanSummary(sum, /*long_form=*/false);
  return 0;
}

}  // namespace tarvolk::cli
