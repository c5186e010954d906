/*
 * Checks HumanSize on byte counts from a negative one up to the largest int64_t.
 */
#include "util/human.h"

#include <gtest/gtest.h>

namespace tarvolk::util {
namespace {

// INT64_MAX is one byte short of 8 EB, so it rounds up.
TEST(HumanSize, StepsOf1024WithOneDecimal) {
  struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0 B"},          {-5, "-5 B"},          {1023, "1023 B"},
      {1024, "1.0 KB"},    {1536, "1.5 KB"},      {1048576, "1.0 MB"},
      {1LL << 30, "1.0 GB"}, {1LL << 40, "1.0 TB"}, {1LL << 62, "4.0 EB"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tarvolk::util
