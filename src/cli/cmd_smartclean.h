// The smartclean command's text helpers.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolk::cli {

// " (next in 2h5m0s)" for a time `next` (Unix seconds) still ahead of `now_ns`
// (Unix nanoseconds), rounded to the minute; " (due now)" when it has
// passed; empty for a time below 1.
std::string nextRunText(int64_t next, int64_t now_ns);
// The same against the current time.
std::string nextRunText(int64_t next);

// "1.0 GB" from 2^30 bytes up, "N MB" (rounded down) from 2^20, else "N B".
std::string humanMB(int64_t bytes);

}  // namespace tarvolk::cli
