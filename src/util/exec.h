// The one process runner. Nothing else in the system starts processes.
#pragma once

#include <string>
#include <vector>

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
// input is /dev/null. Both pipes are read through poll so neither can block
// the child. Without merge_stderr, standard error is discarded. Thread-safe.
ExecResult Exec(const std::string& tool, const std::vector<std::string>& args,
                const ExecOptions& opts = {});

}  // namespace tarvolk::util
