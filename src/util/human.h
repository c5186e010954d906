#pragma once

#include <cstdint>
#include <string>

namespace tarvolk::util {

// Console size text in steps of 1024: "1023 B", "1.5 KB", "1.0 MB" ... "EB".
std::string HumanSize(int64_t bytes);

// Megabytes (× 2^20) as bytes, saturating: a negative count gives 0 (every
// caller reads a size of 0 or less as "no minimum"), one too large for the
// range gives INT64_MAX instead of wrapping to a small or negative size.
int64_t MegabytesToBytes(int64_t mb);

}  // namespace tarvolk::util
