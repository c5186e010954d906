// `tarvolk uninstall`: plans the removal of one application with its
// leftovers and, with --apply, hands the plan to the cleaner (on Linux,
// after the Flatpak or Snap tool has removed the application itself).
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/clean_summary.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "platform/places.h"
#include "report/report.h"
#include "uninstall/apply.h"
#include "uninstall/linux_plan.h"
#include "uninstall/plan.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

// What the Linux plan leaves to a package tool, before the dry-run line.
void printCommand(const uninstall::Plan& plan) {
  const std::string line = util::Printable(uninstall::CommandText(plan.Command));
  if (plan.RunsCommand) {
    std::cout << "\nThe application itself is removed by its own tool: " << line << "\n";
  } else if (!plan.Command.empty()) {
    std::cout << "\nThe application itself is not removed by tarvolk; to remove it, run:\n  "
              << line << "\n";
  } else if (plan.App.Source == inventory::kSourcePackage) {
    std::cout << "\nThe application itself belongs to the system; no package owning "
              << util::Printable(plan.App.Path)
              << " was found: remove it with the tool that installed it.\n";
  }
}

}  // namespace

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
    std::cout << "\nKept (not removed):\n";
    for (const auto& k : plan->Kept) std::cout << "  " << k.Path << " — " << k.Why << "\n";
  }
  const bool on_linux = platform::LayoutOs() == platform::Os::kLinux;
  if (on_linux) printCommand(*plan);
  if (!apply) {
    std::cout << (on_linux && plan->RunsCommand
                      ? "\nDRY RUN — add --apply to run that command and remove all listed "
                        "items.\n"
                      : "\nDRY RUN — add --apply to remove the app and all listed leftovers.\n");
    return 0;
  }

  // Asked to quit, the application is not waited for: the removal goes on
  // as soon as osascript returns.
  if (force) uninstall::RequestQuit(*plan);
  auto done = uninstall::RemoveApp(*plan, shred ? clean::kShred : clean::kQuarantine);
  if (!done.Command.empty()) {
    std::cout << "\n$ " << util::Printable(done.Command) << "\n";
    for (const auto& line : util::Lines(done.Output)) std::cout << util::Printable(line) << "\n";
  }
  PrintCleanSummary(done.Summary, /*long_form=*/false);
  return 0;
}

}  // namespace tarvolk::cli
