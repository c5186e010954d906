#include "clean/removed_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarvolk::clean {
namespace {

TEST(RemovedPathsTest, CoversAndBytesBelow) {
  RemovedPaths r;
  r.Add("/h/Caches/a", 10);
  r.Add("/h/Caches/b/c", 5);
  r.Add("/h/Caches/b/d/e", 7);
  r.Add("/h/Caches/a b", 3);  // a space sorts before "/": must not end a's range
  r.Add("/h/Caches/big1", std::numeric_limits<int64_t>::max());
  r.Add("/h/Caches/big1/x", 0);
  r.Add("/h/Caches/b/c", 99);  // added twice: the first size stays
  struct Case {
    const char* path;
    bool covers;
    int64_t below;
  };
  // clang-format off
  const Case cases[] = {
      {"/h/Caches/a",        true,  0},
      {"/h/Caches/a/x/y",    true,  0},
      {"/h/Caches/ab",       false, 0},   // a sibling sharing a prefix is not below
      {"/h/Caches/a b",      true,  0},
      {"/h/Caches",          false, std::numeric_limits<int64_t>::max()},  // saturates
      {"/h/Caches/b",        false, 12},
      {"/h/Caches/b/c",      true,  0},
      {"/h/Caches/b/d",      false, 7},
      {"/h/Caches/b/d/e/f",  true,  0},
      {"/h",                 false, std::numeric_limits<int64_t>::max()},
      {"/h/Cache",           false, 0},
      {"/other",             false, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(r.Covers(c.path), c.covers) << c.path;
    EXPECT_EQ(r.BytesBelow(c.path), c.below) << c.path;
  }
}

TEST(RemovedPathsTest, EmptyCoversNothing) {
  RemovedPaths r;
  EXPECT_FALSE(r.Covers("/"));
  EXPECT_FALSE(r.Covers("/a"));
  EXPECT_EQ(r.BytesBelow("/a"), 0);
}

}  // namespace
}  // namespace tarvolk::clean
