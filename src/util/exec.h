// The one process runner. Nothing else in the system starts processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace tarvolk::util {

// Captured output beyond this ends the run: the child is killed and the
// run fails, so a tool printing without end cannot exhaust memory.
inline constexpr size_t kMaxToolOutput = 16 << 20;

// Time limit of a tool that only answers a question (mdls, pgrep, sysctl,
// launchctl list...): a stuck one must not hang its caller.
inline constexpr int kQueryTimeoutMs = 5000;

struct ExecOptions {
  bool merge_stderr = false;           // capture standard error into the output too
  int timeout_ms = 0;                  // > 0: kill the child (SIGKILL) after this long
  bool trim = true;                    // strip surrounding white space from the output
  size_t max_output = kMaxToolOutput;  // more kills the child; the run fails
  bool c_locale = false;               // LC_ALL=C: output in one form whatever the user's language
};

// Options for a tool whose output is parsed: the C locale and a time limit.
inline ExecOptions QueryOptions(int timeout_ms = kQueryTimeoutMs) {
  ExecOptions o;
  o.timeout_ms = timeout_ms;
  o.c_locale = true;
  return o;
}

struct ExecResult {
  std::string output;  // standard output (and error when merged), also on failure
  std::string error;   // empty on success: start failure, "exit status N", "signal: killed", ...
  bool ok() const { return error.empty(); }
};

// Runs `tool`, looked up on PATH, directly (no shell) with `args`; standard
// input is /dev/null and no other descriptor of this process is inherited.
// Both pipes are read through poll so neither can block the child. Without
// merge_stderr, standard error is discarded. Output over `max_output` bytes
// kills the child and fails the run ("output exceeds N bytes"), the output
// read so far kept. Thread-safe.
ExecResult Exec(const std::string& tool, const std::vector<std::string>& args,
                const ExecOptions& opts = {});

// Where Exec would find `tool`: a name holding "/" as itself, any other
// name in the first folder of PATH (or of "/bin:/usr/bin" when PATH is
// unset) that holds an executable regular file of that name; nullopt when
// there is none. Reads the file system; thread-safe.
std::optional<std::string> FindProgram(const std::string& tool);

// Starts `tool` (looked up on PATH, no shell) with `args` in a session of
// its own, standard streams on /dev/null, and returns without waiting; the
// child is reaped in the background. It outlives the caller. The error is
// the start failure in Exec's words. Thread-safe.
Result<void> StartDetached(const std::string& tool, const std::vector<std::string>& args);

}  // namespace tarvolk::util
