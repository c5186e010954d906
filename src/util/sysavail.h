// The optional free-space figure another process (a desktop wrapper) may
// leave in the application's data folder. This system only reads it.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolk::util {

// `avail` of the file when it is positive and its `ts` (Unix ms, positive)
// is at most 60 s before `now_ms` (or in the future); otherwise -1.
int64_t SysAvailFromFile(const std::string& path, int64_t now_ms);

}  // namespace tarvolk::util
