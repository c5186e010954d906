// tarvolk startup: lists the programs that start with the login or the
// system, or turns one of them on or off (the dashboard's startup view from
// the command line).
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/flags.h"
#include "report/report.h"
#include "startup/startup.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

// One item: its state, scope, kind and name, then what it runs and where
// it is, on a line of its own.
void PrintItem(const startup::Item& it) {
  std::string state;
  if (it.Kind.empty()) {
    state = it.Disabled ? "disabled" : it.Loaded ? "loaded" : "not loaded";
  } else {
    state = it.State;
  }
  std::string kind = it.Kind.empty() ? "launchd" : it.Kind;
  std::cout << util::Format("%-10s %-13s %-9s ", state.c_str(), it.Scope.c_str(), kind.c_str())
            << util::Printable(it.Label) << (it.Fixed || it.Apple ? "  (not changeable)" : "")
            << "\n    "
            << util::Printable(it.Program.empty() ? it.Path : it.Program + "  " + it.Path) << "\n";
}

}  // namespace

int cmdStartup(const Args& args) {
  FlagSet fs("startup");
  bool json = false;
  std::string enable, disable;
  fs.Bool("json", &json, false, "machine-readable output");
  fs.String("enable", &enable, "", "turn on the item of this path, as listed");
  fs.String("disable", &disable, "", "turn off the item of this path, as listed");
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  if (!enable.empty() && !disable.empty()) {
    std::cerr << "give --enable or --disable, not both\n";
    return 2;
  }

  if (!enable.empty() || !disable.empty()) {
    const bool on = !enable.empty();
    const std::string& path = on ? enable : disable;
    auto found = startup::ByPath(path);
    if (!found) {
      std::cerr << found.error().message << "\n";
      return 1;
    }
    if (auto set = startup::SetEnabled(*found, on); !set) {
      std::cerr << set.error().message << "\n";
      return 1;
    }
    // The tool may have done less than asked: show the state read afresh.
    startup::Item now = startup::Reread(*found);
    if (json) {
      report::JSON(std::cout, nlohmann::ordered_json(now));
    } else {
      PrintItem(now);
    }
    return 0;
  }

  auto listing = startup::Survey();
  for (const auto& note : listing.Notes) std::cerr << "note: " << note << "\n";
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["items"] = listing.Items;
    if (!listing.Notes.empty()) out["notes"] = listing.Notes;
    report::JSON(std::cout, out);
    return 0;
  }
  if (listing.Items.empty()) std::cout << "no startup items\n";
  for (const auto& it : listing.Items) PrintItem(it);
  return 0;
}

}  // namespace tarvolk::cli
