/*
 * Follows the waits from the first one past the cap.
 */
#include "mqtt/retry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mqtt {
namespace {

TEST(NextRetry, DoublesFromOneSecondToAMinute) {
  std::vector<long long> waits;
  // 32 doubles to 64, cut to 60.
  for (auto wait = kFirstRetry; waits.size() < 9; wait = NextRetry(wait))
    waits.push_back(wait.count());
  EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace
}  // namespace mqtt
