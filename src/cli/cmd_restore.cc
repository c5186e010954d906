// `tarvolk restore`: lists the quarantine runs that can still be put back
// and restores one of them, or some of its items (a dry run unless
// --apply).
#include <iostream>
#include <nlohmann/json.hpp>

#include "clean/restore.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "report/report.h"
#include "util/human.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

constexpr const char* kRestoreUsage =
    "usage: tarvolk restore [--json]\n"
    "       tarvolk restore RUN|--last [--apply] [--json] [PATH...]\n";

// The home folder is shortened before the text is made printable, because the shortening needs the
// path as it really is.
std::string shown(const std::string& path) { return util::Printable(report::shortenHome(path)); }

int listRuns(bool json) {
  const auto runs = clean::QuarantineRuns();
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["runs"] = nlohmann::ordered_json(runs);
    report::JSON(std::cout, out);
    return 0;
  }
  if (runs.empty()) {
    std::cout << "no quarantine runs to restore\n";
    return 0;
  }
  std::cout << "Quarantine runs, newest first:\n";
  for (const auto& r : runs) {
    std::cout << util::Format("\n%s  %s  %d items, %s, %d in place\n", r.Run.c_str(),
                              util::LocalDateTime(r.Time).c_str(), r.Items,
                              util::HumanSize(r.Size).c_str(), r.InPlace);
    for (const auto& p : r.Examples) std::cout << "    " << shown(p) << "\n";
    // Only some paths come with a run, and the rest are given as a number: 12 items in place with
    // 3 examples print "… 9 more". The cast keeps the comparison signed.
    if (r.InPlace > static_cast<int>(r.Examples.size())) {
      std::cout << util::Format("    … %d more\n", r.InPlace - static_cast<int>(r.Examples.size()));
    }
  }
  std::cout << "\nrestore with: tarvolk restore RUN --apply (--last for the newest)\n";
  return 0;
}

// A dry run lists every item with what would happen to it, while a real run prints only the counts
// and the errors.
void printRestore(const clean::RestoreSummary& s) {
  const std::string size = util::HumanSize(s.Size);
  if (!s.Applied) {
    std::cout << "DRY RUN — nothing restored. Add --apply to put these items back.\n";
    for (const auto& it : s.Items) {
      // The status "restored" is used in a dry run too, where nothing has moved yet, so it is
      // shown as "restore". Other statuses are printed as they are; `word` then points into the
      // item, which outlives the line.
      const char* word = it.Status == "restored" ? "restore" : it.Status.c_str();
      std::cout << util::Format("  %-9s %10s  %s\n", word, util::HumanSize(it.Size).c_str(),
                                shown(it.Path).c_str());
    }
  }
  std::cout << util::Format("%s %d items, %s (%d conflicts, %d missing, %d failed)\n",
                            s.Applied ? "restored" : "would restore", s.Restored, size.c_str(),
                            s.Conflicts, s.Missing, s.Failed);
  // Standard output first, so the two streams read in order on a terminal.
  std::cout.flush();
  for (const auto& e : s.Errors) std::cerr << "  ! " << util::Printable(e) << "\n";
}

// Parses flags wherever they stand among the positional arguments (before
// a "--"), so that "restore RUN --apply" applies. The status to exit with
// after a flag error, or nullopt.
std::optional<int> parseAnywhere(FlagSet& fs, Args rest, Args& positional) {
  // Each round parses flags up to the first argument that is not one, moves that argument to
  // `positional` and starts again behind it. For "RUN --apply /a", round one takes RUN, round two
  // sets --apply and takes /a, and round three finds nothing left. This needs a FlagSet that keeps
  // the flags set in earlier rounds.
  for (;;) {
    if (auto status = fs.Parse(rest, std::cerr)) return status;
    const Args& left = fs.Args();
    // `used` counts the arguments this round consumed. If the last of them was "--", all that
    // follow are positional, even those that begin with a dash, so they are taken together without
    // another parse.
    const size_t used = rest.size() - left.size();
    if (left.empty() || (used > 0 && rest[used - 1] == "--")) {
      positional.insert(positional.end(), left.begin(), left.end());
      return std::nullopt;
    }
    positional.push_back(left[0]);
    rest.assign(left.begin() + 1, left.end());
  }
}

}  // namespace

int cmdRestore(const Args& args) {
  FlagSet fs("restore");
  bool apply, json, last;
  fs.Bool("apply", &apply, false, "actually restore (default: dry run)");
  fs.Bool("json", &json, false, "machine-readable output");
  fs.Bool("last", &last, false, "the newest run");
  Args positional;
  if (auto status = parseAnywhere(fs, args, positional)) return *status;
  // With no run named, the command only lists. --apply is refused in that case rather than
  // ignored, as it says the user expected a change.
  if (positional.empty() && !last) {
    if (apply) {
      std::cerr << "restore: name a run or give --last\n" << kRestoreUsage;
      return 2;
    }
    return listRuns(json);
  }
  std::string run;
  // Without --last the first positional argument is the run and the others are paths; with --last
  // all of them are paths.
  if (!last) {
    run = positional.front();
    positional.erase(positional.begin());
  }
  for (const auto& p : positional) {
    // All paths are checked before any run is looked up, so one bad path stops the whole command.
    // This also catches a run name given next to --last, since it does not begin with "/".
    if (p.empty() || p[0] != '/') {
      std::cerr << "restore: not an absolute path: " << util::Printable(p) << "\n" << kRestoreUsage;
      return 2;
    }
  }
  if (last) {
    const auto runs = clean::QuarantineRuns();
    if (runs.empty()) {
      std::cerr << "restore: no quarantine run to restore\n";
      return 1;
    }
    // The first run is the newest, so this depends on the order QuarantineRuns() returns.
    run = runs.front().Run;
  }
  auto s = clean::Restore(run, positional, apply);
  if (!s) {
    std::cerr << "restore: " << util::Printable(s.error().message) << "\n";
    return 1;
  }
  if (json) {
    report::JSON(std::cout, *s);
    // Errors go to standard error so that standard output stays one JSON value. Items that failed
    // are told there and in the summary; they do not change the exit status.
    for (const auto& e : s->Errors) std::cerr << "  ! " << util::Printable(e) << "\n";
    return 0;
  }
  printRestore(*s);
  return 0;
}

}  // namespace tarvolk::cli
