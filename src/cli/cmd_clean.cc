// The clean and trash commands: the junk scan followed by removal through
// the cleaning engine (a dry run unless --apply), and the Trash report.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "clean/executor.h"
#include "clean/rules.h"
#include "cli/clean_summary.h"
#include "cli/cmd_scan.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "report/report.h"
#include "util/human.h"
#include "util/strings.h"

namespace tarvolk::cli {

int cmdClean(const Args& args) {
  FlagSet fs("clean");
  std::string cat;
  int64_t min_size, days, limit;
  bool apply, shred;
  fs.String("cat", &cat, "", "comma-separated category filter");
  fs.Int("min-size", &min_size, 1, "minimum size in MB (0 = all)");
  fs.Int("days", &days, 0, "downloads: only installers older than N days");
  fs.Bool("apply", &apply, false, "actually remove (default: dry run)");
  fs.Bool("shred", &shred, false, "permanent deletion instead of Trash quarantine");
  fs.Int("limit", &limit, 0, "max items printed per category (0 = all)");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  auto cats = parseCatList(cat);
  if (auto ok = validateCats(cats); !ok) {
    std::cerr << ok.error().message << "\n";
    return 2;
  }
  scan::Options opts;
  opts.Categories = cats;
  opts.MinSize = util::MegabytesToBytes(min_size);
  opts.DownloadsDays = ClampInt(days);
  auto extra_roots = applyRuleOpts(opts, apply);
  if (!extra_roots) {
    std::cerr << "clean: " << extra_roots.error().message
              << "; --apply refused (mend or remove the file, then run again)\n";
    return 1;
  }

  auto items = ScanWithProgress(opts);
  // The trash category empties the Trash for good in either mode, earlier
  // quarantine folders included: say so before anything happens, and in a
  // dry run, whose quarantine promise does not hold for it.
  std::string trash_notice;
  for (const auto& it : items) {
    if (it.Category == "trash" && clean::isTrashRoot(it.Path) &&
        clean::CleanableIn(it.Path, it.Category, *extra_roots)) {
      // Not the folders another run is still filling: those stay.
      const int64_t goes = std::max<int64_t>(0, it.Size - clean::busyQuarantineBytes(it.Path));
      trash_notice = util::Format(
          "emptying the Trash deletes %s permanently, including %d earlier quarantine folder(s)",
          util::HumanSize(goes).c_str(), clean::countQuarantineFolders(it.Path));
    }
  }
  if (!apply) {
    std::cout << "DRY RUN — no files removed. Add --apply to proceed (quarantines into "
                 "~/.Trash/tarvolk-*/).\n";
    if (!trash_notice.empty()) std::cout << "Except the Trash: " << trash_notice << ".\n";
    report::Items(std::cout, items, ClampInt(limit));
    return 0;
  }
  clean::Mode mode = shred ? clean::kShred : clean::kQuarantine;
  if (!trash_notice.empty()) std::cerr << "notice: " << trash_notice << "\n";
  if (shred) {
    std::cout << "WARNING: --shred deletes permanently. Cross-checked against protected roots.\n";
  }
  clean::Summary s = clean::Clean(items, mode, true, *extra_roots);
  PrintCleanSummary(s, /*long_form=*/true);
  return 0;
}

int cmdTrash(const Args& args) {
  FlagSet fs("trash");
  bool json;
  fs.Bool("json", &json, false, "machine-readable output");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  scan::Options opts;  // no minimum, no rules, no exclusions: the preferences are not read
  opts.Categories = {"trash"};
  auto items = ScanWithProgress(opts);
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["items"] = items.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(items);
    report::JSON(std::cout, out);
    return 0;
  }
  report::Items(std::cout, items, 0);
  return 0;
}

}  // namespace tarvolk::cli
