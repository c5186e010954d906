/*
 * Formats byte counts and scales megabytes, both in powers of 1024.
 */
#include "util/human.h"

#include <cstdint>

#include "util/strings.h"

namespace tarvolk::util {

std::string HumanSize(int64_t b) {
  if (b < 1024) return Format("%lld B", static_cast<long long>(b));
  int64_t div = 1024;
  int exp = 0;
  // For 1048576 the first quotient is 1024, so one step gives exp 1 and "1.0 MB".
  while (b / div >= 1024 && exp < 5) {
    div *= 1024;
    exp++;
  }
  return Format("%.1f %cB", static_cast<double>(b) / static_cast<double>(div), "KMGTPE"[exp]);
}

int64_t MegabytesToBytes(int64_t mb) {
  constexpr int64_t kMaxMB = INT64_MAX >> 20;
  if (mb <= 0) return 0;
  if (mb > kMaxMB) return INT64_MAX;
  return mb << 20;
}

}  // namespace tarvolk::util
