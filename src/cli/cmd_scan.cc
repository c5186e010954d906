/*
 * Turns the command line into scan options, runs the scan and prints its items as JSON or as a
 * report. The options are filled in two steps, first from the flags and then from the stored
 * preferences, and both must be done before the scan starts. Category names are checked ahead of
 * that, so a mistyped one costs no scan. Nothing is removed here.
 */
#include "cli/cmd_scan.h"

#include <iostream>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "model/model.h"
#include "platform/places.h"
#include "prefs/prefs.h"
#include "report/report.h"
#include "util/human.h"
#include "util/strings.h"

namespace tarvolk::cli {

std::vector<std::string> parseCatList(const std::string& text) {
  std::vector<std::string> out;
  // Empty text gives an empty list. " a, ,b" gives "a" and "b", since a piece of spaces is empty
  // once trimmed.
  if (text.empty()) return out;
  for (const auto& piece : util::Split(text, ',')) {
    std::string t = util::Trim(piece);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

Result<void> validateCats(const std::vector<std::string>& cats) {
  for (const auto& c : cats) {
    if (!platform::OffersCategory(c)) {
      return Fail("unknown category " + util::Quote(c) + " (see: tarvolk help)");
    }
  }
  return {};
}

Result<std::vector<std::string>> applyRuleOpts(scan::Options& opts, bool strict) {
  auto read = prefs::Read();
  // The strict exit comes before `opts` is touched, so a caller that gets the error still has its
  // options unchanged.
  if (!read && strict) return std::unexpected(read.error());
  if (!read) std::cerr << "warning: " << read.error().message << "\n";
  prefs::Prefs p = read ? *read : prefs::Load();
  // These notes are printed in both modes, also for preferences that were only partly read.
  for (const auto& note : prefs::IgnoredEntries(p)) std::cerr << "warning: " << note << "\n";
  return scan::ApplyPrefs(opts, p);
}

std::vector<model::Item> ScanWithProgress(const scan::Options& opts) {
  Progress progress;
  if (!progress.enabled()) return scan::Run(opts);
  progress.Show("scanning…", true);
  auto items = scan::RunWithProgress(opts, [&](int done, int total, int64_t bytes) {
    progress.Show(util::Format("scanning: %d/%d categories, %s found", done, total,
                               util::HumanSize(bytes).c_str()),
                  done == total);
  });
  // The status line is removed before the items go back, so the caller can print at once.
  progress.Clear();
  return items;
}

int cmdScan(const Args& args) {
  FlagSet fs("scan");
  std::string cat;
  int64_t min_size, days, limit;
  bool json;
  fs.String("cat", &cat, "", "comma-separated category filter");
  fs.Int("min-size", &min_size, 1, "minimum size in MB (0 = all)");
  fs.Int("days", &days, 0, "downloads: only installers older than N days");
  fs.Bool("json", &json, false, "machine-readable output");
  fs.Int("limit", &limit, 0, "max items printed per category (0 = all)");
  if (auto status = fs.Parse(args, std::cerr)) return *status;

  auto cats = parseCatList(cat);
  // Unknown names end the command with status 2, as a usage error.
  if (auto ok = validateCats(cats); !ok) {
    std::cerr << ok.error().message << "\n";
    return 2;
  }
  scan::Options opts;
  opts.Categories = cats;
  opts.MinSize = util::MegabytesToBytes(min_size);
  opts.DownloadsDays = ClampInt(days);
  (void)applyRuleOpts(opts, false);

  auto items = ScanWithProgress(opts);
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // An empty result is written as null, not as an empty array, so whoever reads this output has
    // to accept both forms.
    out["items"] = items.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(items);
    report::JSON(std::cout, out);
    return 0;
  }
  std::cout << "tarvolk smart scan (read-only) — rerun with `tarvolk clean --apply` to remove\n";
  report::Items(std::cout, items, ClampInt(limit));
  return 0;
}

}  // namespace tarvolk::cli
