#pragma once

#include <cstdint>
#include <string>

namespace tarvolk::util {

// Console size text in steps of 1024: "1023 B", "1.5 KB", "1.0 MB" ... "EB".
std::string HumanSize(int64_t bytes);

}  // namespace tarvolk::util
