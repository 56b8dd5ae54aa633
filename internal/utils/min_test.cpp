/*
 * Checks the signed minimum on a table of pairs: both argument orders, ties, negatives and the two
 * extremes.
 */
#include "utils/min.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Min, GivesTheSmallerOfTwoSignedValues) {
  constexpr auto kLow = std::numeric_limits<std::int64_t>::min();
  // Subtracting to compare would overflow here: kHigh - kLow does not fit in 64 bits.
  constexpr auto kHigh = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t a, b, want;
  };
  const Case cases[] = {
      {20, 5, 5},   {5, 20, 5},      {20, 20, 20},    {20, 0, 0},          {20, -1, -1},
      {-3, -7, -7}, {kLow, 0, kLow}, {kHigh, 20, 20}, {kHigh, kLow, kLow}, {kHigh, kHigh, kHigh},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::Min(c.a, c.b), c.want) << c.a << ", " << c.b;
  }
}

}  // namespace
