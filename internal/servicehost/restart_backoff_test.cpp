#include "servicehost/restart_backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using servicehost::RestartBackoff;

std::vector<long long> Delays(RestartBackoff& backoff,
                              const std::vector<std::chrono::milliseconds>& runs) {
  std::vector<long long> delays;
  for (const auto ran : runs) delays.push_back(backoff.After(ran).count());
  return delays;
}

TEST(RestartBackoff, DoublesFromOneSecondUpToOneMinuteWhileRunsStayShort) {
  RestartBackoff backoff;
  const std::vector<std::chrono::milliseconds> runs(9, 2s);
  EXPECT_EQ(Delays(backoff, runs), (std::vector<long long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(RestartBackoff, StartsOverOnlyAfterARunOfAMinuteOrMore) {
  struct Case {
    std::chrono::milliseconds ran;
    long long delay;
  };
  // Each case follows the one before it on the same back-off.
  const Case cases[] = {
      {0ms, 1}, {5s, 2},  {59'999ms, 4},  // just short of healthy: keeps doubling
      {60s, 1},                           // exactly a minute: healthy
      {1s, 2},  {1s, 4},  {1s, 8},       {1s, 16},
      {1s, 32}, {1s, 60}, {3600s, 1},  // an hour's run after the longest wait
      {1s, 2},
  };
  RestartBackoff backoff;
  for (const Case& c : cases) {
    EXPECT_EQ(backoff.After(c.ran).count(), c.delay) << "after a run of " << c.ran.count() << " ms";
  }
}

}  // namespace
