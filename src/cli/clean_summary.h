// The closing lines of a command that removed items through the cleaner.
#pragma once

#include "clean/executor.h"

namespace tarvolk::cli {

// Prints "removed N items, SIZE freed (N failed)" and, when the run had a
// quarantine folder, "quarantine: PATH" and the line that undoes the run
// ("undo: tarvolk restore RUN --apply") to standard output, then each error
// as "  ! MESSAGE" to standard error. `long_form` (the clean command) adds
// the safety net's skipped count and the hint to restore from the Trash.
void PrintCleanSummary(const clean::Summary& s, bool long_form);

}  // namespace tarvolk::cli
