// The one process runner. Nothing else in the system starts processes.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace tarvolk::util {

struct ExecOptions {
  bool merge_stderr = false;  // capture standard error into the output too
  int timeout_ms = 0;         // > 0: kill the child (SIGKILL) after this long
  bool trim = true;           // strip surrounding white space from the output
};

struct ExecResult {
  std::string output;  // standard output (and error when merged), also on failure
  std::string error;   // empty on success: start failure, "exit status N", "signal: killed", ...
  bool ok() const { return error.empty(); }
};

// Runs `tool`, looked up on PATH, directly (no shell) with `args`; standard
// input is /dev/null and no other descriptor of this process is inherited.
// Both pipes are read through poll so neither can block the child. Without
// merge_stderr, standard error is discarded. Thread-safe.
ExecResult Exec(const std::string& tool, const std::vector<std::string>& args,
                const ExecOptions& opts = {});

// Starts `tool` (looked up on PATH, no shell) with `args` in a session of
// its own, standard streams on /dev/null, and returns without waiting; the
// child is reaped in the background. It outlives the caller. The error is
// the start failure in Exec's words. Thread-safe.
Result<void> StartDetached(const std::string& tool, const std::vector<std::string>& args);

}  // namespace tarvolk::util
