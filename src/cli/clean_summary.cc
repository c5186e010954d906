/*
 * Writes a clean::Summary as text: the counts and freed size, then the quarantine folder and the
 * undo command where set, and last the errors, which go to standard error.
 */
#include "cli/clean_summary.h"

#include <iostream>

#include "util/human.h"
#include "util/strings.h"

namespace tarvolk::cli {

void PrintCleanSummary(const clean::Summary& s, bool long_form) {
  const std::string freed = util::HumanSize(s.Freed);
  if (long_form) {
    std::cout << util::Format("removed %d items, %s freed (%d failed, %d skipped by safety net)\n",
                              s.Removed, freed.c_str(), s.Failed, s.Skipped);
  } else {
    std::cout << util::Format("removed %d items, %s freed (%d failed)\n", s.Removed, freed.c_str(),
                              s.Failed);
  }
  if (!s.QuarantineDir.empty()) {
    std::cout << "quarantine: " << s.QuarantineDir
              << (long_form ? " (restore from Finder Trash if needed)\n" : "\n");
  }
  // Tested separately from the quarantine folder, so either line can appear without the other.
  if (!s.Run.empty()) std::cout << "undo: tarvolk restore " << s.Run << " --apply\n";
  // Standard output first, so the two streams read in order on a terminal.
  std::cout.flush();
  for (const auto& e : s.Errors) std::cerr << "  ! " << e << "\n";
}

}  // namespace tarvolk::cli
