#pragma once

#include <cstdint>
#include <string>

namespace tarvolk::util {

// Console size text in steps of 1024: "1023 B", "1.5 KB", "1.0 MB" ... "EB".
std::string HumanSize(int64_t bytes);

// Megabytes (2^20 bytes each) to bytes, saturated to the int64 range so a
// huge count never wraps into a small or negative one.
int64_t MegabytesToBytes(int64_t mb);

}  // namespace tarvolk::util
