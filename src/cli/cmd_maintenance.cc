// tarvolk maintenance: runs upkeep tasks directly as the current user; the
// administrator prompt is never used from the command line.
#include <iostream>

#include "cli/commands.h"
#include "cli/flags.h"
#include "maintenance/maintenance.h"
#include "util/strings.h"

namespace tarvolk::cli {

// Picks the tasks first and then runs them one after another. An unknown name ends the command
// with status 2; a task that does not end "ok" is reported, but the later ones still run and the
// status stays 0.
int cmdMaintenance(const Args& args) {
  FlagSet fs("maintenance");
  std::string tasks;
  bool list = false;
  fs.String("tasks", &tasks, "", "comma-separated task names (default: all non-sudo)");
  fs.Bool("list", &list, false, "list available tasks and exit");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  // Comes before the names are looked up, so --list works whatever --tasks holds.
  if (list) {
    std::cout << maintenance::List();
    return 0;
  }

  std::vector<maintenance::Task> selected;
  if (!tasks.empty()) {
    // Every name is checked before anything runs.
    for (const auto& piece : util::Split(tasks, ',')) {
      // Trimming lets a list be written with spaces, as in "a, b".
      std::string name = util::Trim(piece);
      auto t = maintenance::Find(name);
      if (!t) {
        std::cerr << "unknown task " << util::Quote(name) << " — use --list\n";
        return 2;
      }
      selected.push_back(std::move(*t));
    }
  } else {
    for (auto& t : maintenance::Tasks()) {
      if (!t.Sudo) selected.push_back(std::move(t));
    }
    // Reached with nothing selected only if no task runs without sudo; then the whole list is
    // taken, and the headings below mark those tasks.
    if (selected.empty()) selected = maintenance::Tasks();
  }

  for (const auto& t : selected) {
    // The endl flushes the heading, so the user sees which task is at work while Run is still
    // busy.
    std::cout << "== " << t.Name << ": " << t.Desc << (t.Sudo ? " (needs sudo)" : "") << " =="
              << std::endl;
    auto r = maintenance::Run(t);
    if (!r.Output.empty()) {
      for (const auto& line : util::Split(r.Output, '\n')) {
        std::cout << "  " << util::Printable(line) << "\n";
      }
    }
    if (r.Status != "ok") {
      std::cout << "  status: " << r.Status << "\n";
      if (!r.Suggest.empty()) std::cout << "  run manually:\n    " << r.Suggest << "\n";
    }
    std::cout.flush();
  }
  return 0;
}

}  // namespace tarvolk::cli
