// tarvolk privacy: reports what browsers keep on disk and, with --apply,
// removes the cleanable part through the clean executor.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "clean/executor.h"
#include "cli/clean_summary.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "privacy/privacy.h"
#include "report/report.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/sum.h"

namespace tarvolk::cli {

namespace {

// Per kind: a heading with the count and total, one line per browser (in
// the order the browsers were found).
void PrintKinds(const std::vector<privacy::Entry>& entries) {
  // Kinds() sets the order of the headings, and the entries are gone through again for each kind.
  // An entry whose kind is not in that list is not printed.
  for (const auto& kind : privacy::Kinds()) {
    int count = 0;
    int64_t sum = 0;
    // A vector of pairs keeps the browsers in the order they are first met, which a sorted map
    // would lose. The linear search is cheap for a handful of names.
    std::vector<std::pair<std::string, int64_t>> per_browser;
    for (const auto& e : entries) {
      if (e.Kind != kind) continue;
      count++;
      // Each entry counts twice, in the kind's sum and in its browser's. Sizes 3 and 5 for one
      // browser and 4 for another give a heading with 3 entries and 12 in total, then lines with 8
      // and 4.
      sum = util::AddSat(sum, e.Size);
      auto it = std::find_if(per_browser.begin(), per_browser.end(),
                             [&](const auto& p) { return p.first == e.Browser; });
      if (it == per_browser.end()) {
        per_browser.emplace_back(e.Browser, e.Size);
      } else {
        it->second = util::AddSat(it->second, e.Size);
      }
    }
    if (count == 0) continue;
    std::cout << util::Format("\n== %s: %d entries, %s ==\n", kind.c_str(), count,
                              util::HumanSize(sum).c_str());
    for (const auto& [browser, size] : per_browser) {
      std::cout << util::Format("%10s  %s\n", util::HumanSize(size).c_str(),
                                util::Printable(browser).c_str());
    }
  }
}

}  // namespace

int cmdPrivacy(const Args& args) {
  FlagSet fs("privacy");
  bool deep = false, apply = false, shred = false, json = false;
  fs.Bool("deep", &deep, false, "include history/cookies (not just caches)");
  fs.Bool("apply", &apply, false, "actually remove (default: dry run)");
  fs.Bool("shred", &shred, false, "permanent deletion instead of Trash quarantine");
  fs.Bool("json", &json, false, "machine-readable output");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  auto entries = privacy::Scan();
  // JSON describes the scan only. It returns before the check for running browsers, so nothing but
  // the object is printed; together with --apply the command goes on and prints text.
  if (json && !apply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["entries"] = nlohmann::ordered_json::array();
    for (const auto& e : entries) out["entries"].push_back(e);
    report::JSON(std::cout, out);
    return 0;
  }

  auto running = privacy::Running();
  // This is a warning and does not stop the command: with --apply the removal still goes ahead. It
  // goes to standard error, apart from the report.
  if (!running.empty()) {
    std::string names;
    for (const auto& r : running) names += (names.empty() ? "" : " ") + r;
    std::cerr << "WARNING: these browsers are running (quit them before --apply): ["
              << util::Printable(names) << "]\n";
  }
  std::cout << "Privacy: browser data found (passwords are reported but never removed):\n";
  PrintKinds(entries);

  // The dry run ends here, before any item is built or handed to the executor, so --deep and
  // --shred have no effect without --apply.
  if (!apply) {
    std::cout << "\nDRY RUN — add --apply to remove cache files (add --deep for "
                 "history/cookies).\n";
    return 0;
  }
  // Saved passwords never become items; history and the like only with --deep.
  auto items = privacy::CleanableItems(entries, deep);
  // Reached only with --apply. Quarantine is the default mode, and permanent deletion needs
  // --shred as well.
  clean::Summary s =
      clean::Clean(items, shred ? clean::kShred : clean::kQuarantine, true, privacy::ExtraRoots());
  PrintCleanSummary(s, /*long_form=*/false);
  return 0;
}

}  // namespace tarvolk::cli
