// The large-files and space-lens commands: flags, one analysis, the report.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "inventory/largefiles.h"
#include "report/report.h"
#include "util/fs.h"
#include "util/human.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

// A progress callback that redraws the terminal line with `what`, the count
// and the path, at most every 100 ms.
inventory::ProgressFunc showProgress(Progress& progress, const char* what) {
  // The lambda holds `progress` by reference and `what` as a bare pointer, so both must outlive
  // the walk that calls it. Each caller here passes a string literal and keeps the Progress object
  // in the same block as the call.
  return [&progress, what](const std::string& path, int64_t count) {
    // The count and path are formatted only when a redraw is due, so a walk over many files does
    // not pay for a string per file.
    if (!progress.Due()) return;
    progress.Show(util::Format("%s: %lld %s", what, static_cast<long long>(count), path.c_str()));
  };
}

}  // namespace

int cmdLargeFiles(const Args& args) {
  FlagSet fs("large-files");
  std::string dir;
  int64_t min_size, days, limit;
  bool json;
  fs.String("dir", &dir, util::Home(), "root directory to search");
  fs.Int("min-size", &min_size, 100, "minimum size in MB");
  fs.Int("days", &days, 0, "also include files older than N days");
  fs.Bool("json", &json, false, "machine-readable output");
  fs.Int("limit", &limit, 0, "max items printed (0 = all)");
  // A value from Parse means the command is over, with that value as its exit status; no analysis
  // has started by then.
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  // The items are declared outside the block so that they outlive the Progress object, whose end
  // must come before the report is printed.
  std::vector<model::Item> items;
  {
    Progress progress;
    // Both branches ask for the same analysis with the same arguments; they differ only in the
    // callback, which is built just when there is a line to draw on.
    if (progress.enabled()) {
      items = inventory::LargeFilesProgress(dir, util::MegabytesToBytes(min_size), ClampInt(days),
                                            showProgress(progress, "files walked"));
    } else {
      items = inventory::LargeFiles(dir, util::MegabytesToBytes(min_size), ClampInt(days));
    }
  }  // the progress line is cleared here, before the result

  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Setting the array first makes an empty result print as "items": []. Without it the key would
    // be missing when the loop adds nothing.
    out["items"] = nlohmann::ordered_json::array();
    for (const auto& it : items) out["items"].push_back(it);
    report::JSON(std::cout, out);
    return 0;
  }
  std::cout << util::Format("Large / old files under %s (>= %lld MB or older than %lld days)\n",
                            util::Printable(dir).c_str(), static_cast<long long>(min_size),
                            static_cast<long long>(days));
  report::Items(std::cout, items, ClampInt(limit));
  return 0;
}

// Works in the same order as the large-files command, but takes its root from the first positional
// argument instead of a flag. Further positional arguments are not looked at.
int cmdSpaceLens(const Args& args) {
  FlagSet fs("space-lens");
  int64_t top, depth;
  bool json;
  fs.Int("top", &top, 20, "show top N entries");
  fs.Int("depth", &depth, 1, "aggregation depth (1 or 2)");
  fs.Bool("json", &json, false, "machine-readable output");
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  std::string root = fs.Args().empty() ? util::Home() : fs.Args().front();

  inventory::LensResult lens;
  {
    Progress progress;
    if (progress.enabled()) {
      lens = inventory::SpaceLensProgress(root, ClampInt(top), ClampInt(depth),
                                          showProgress(progress, "entries listed"));
    } else {
      lens = inventory::SpaceLens(root, ClampInt(top), ClampInt(depth));
    }
  }

  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["dir"] = root;
    out["items"] = nlohmann::ordered_json::array();
    for (const auto& it : lens.items) out["items"].push_back(it);
    // The total is the analysis's own figure, not a sum made here over the listed entries. The
    // text report below prints the same one.
    out["total"] = lens.total;
    report::JSON(std::cout, out);
    return 0;
  }
  std::cout << util::Format("Space lens: %s — top %lld at depth %lld\n\n",
                            util::Printable(root).c_str(), static_cast<long long>(top),
                            static_cast<long long>(depth));
  for (const auto& it : lens.items) {
    // Sizes are right-aligned in ten columns so that they line up, and the path comes last because
    // its length varies.
    std::cout << util::Format("%10s  %s\n", util::HumanSize(it.Size).c_str(),
                              util::Printable(it.Path).c_str());
  }
  std::cout << "\nTOTAL: " << util::HumanSize(lens.total) << "\n";
  return 0;
}

}  // namespace tarvolk::cli
