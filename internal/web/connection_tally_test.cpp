/*
 * Replays swings of opened and closed connections on a fresh tally and counts the closes that ask
 * for memory to be given back.
 */
#include "web/connection_tally.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace web {
namespace {

struct Swing {
  const char* what;
  std::vector<int> steps;  // connections opened (positive) or closed (negative), in turn
  int releases;
};

class ConnectionTallySwing : public testing::TestWithParam<Swing> {};

TEST_P(ConnectionTallySwing, GivesMemoryBackAfterLargeDropsOnly) {
  int releases = 0;
  ConnectionTally tally;
  for (const int step : GetParam().steps) {
    for (int i = 0; i < step; ++i) tally.Opened();
    // A positive step skips this loop, as a negative one skips the loop above.
    for (int i = 0; i < -step; ++i) releases += tally.Closed() ? 1 : 0;
  }
  EXPECT_EQ(releases, GetParam().releases);
}

// Signed, because the table negates it; negating the unsigned constant would wrap.
constexpr int kDrop = static_cast<int>(kReleaseAfterDrop);

// In the last row the release at 256 open resets the peak to 256. Rising to 384 and falling back
// is then a drop of 128, too small; against the old peak of 512 it would release again.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionTallySwing,
    testing::Values(Swing{"everyday traffic never walks the heap", {100, -100, 100, -100}, 0},
                    Swing{"a drop just short of the bound", {kDrop - 1, -(kDrop - 1)}, 0},
                    Swing{"a drop of the bound, to half the peak", {2 * kDrop, -kDrop}, 1},
                    Swing{"a large drop, not yet to half the peak", {10 * kDrop, -4 * kDrop}, 0},
                    // 10,000 going one by one: at 5,000, 2,500, 1,250, 625, 312 and 56 open; the
                    // last 56 are fewer than the bound.
                    Swing{"a burst leaving in halves", {10000, -10000}, 6},
                    Swing{"the peak counts from the last release",
                          {2 * kDrop, -kDrop, kDrop / 2, -kDrop / 2},
                          1}),
    [](const testing::TestParamInfo<Swing>& swing) {
      // gtest takes only ASCII letters, digits and underscores here, and the names must differ
      // from one another.
      std::string name;
      for (const char c : std::string(swing.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace web
