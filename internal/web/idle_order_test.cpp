#include "web/idle_order.hpp"

#include <gtest/gtest.h>

#include <array>

namespace web {
namespace {

using Clock = IdleOrder::Clock;

Clock::time_point At(int ms) {
  return Clock::time_point(std::chrono::milliseconds(1000 + ms));
}

// Entries come mostly newest last, sometimes a little out of turn (a connection accepted before
// another went idle reaches its thread after it); the oldest is always the one idle longest, and
// its moment is published until the order is empty.
TEST(IdleOrderTest, OldestIsTheOneIdleLongestWhateverTheOrderOfArrival) {
  IdleOrder order;
  std::array<IdleOrder::Entry, 5> e;
  EXPECT_EQ(order.Oldest(), nullptr);
  EXPECT_FALSE(order.OldestSince());
  order.Add(e[1], At(10));
  order.Add(e[2], At(20));
  order.Add(e[0], At(5));  // out of turn, and the oldest
  order.Add(e[4], At(40));
  order.Add(e[3], At(30));  // out of turn among the newest
  order.Add(e[3], At(99));  // already in: stays where it is
  const std::array<std::pair<IdleOrder::Entry*, int>, 5> expected{
      {{&e[0], 5}, {&e[1], 10}, {&e[2], 20}, {&e[3], 30}, {&e[4], 40}}};
  order.Remove(e[2]);  // from the middle
  order.Remove(e[2]);  // not in: nothing
  for (const auto& [entry, ms] : expected) {
    if (entry == &e[2]) continue;
    ASSERT_EQ(order.Oldest(), entry);
    EXPECT_EQ(order.OldestSince(), At(ms));
    order.Remove(*entry);
  }
  EXPECT_EQ(order.Oldest(), nullptr);
  EXPECT_FALSE(order.OldestSince());
  order.Add(e[2], At(50));  // taken out earlier, back in
  EXPECT_EQ(order.Oldest(), &e[2]);
  EXPECT_EQ(order.OldestSince(), At(50));
}

}  // namespace
}  // namespace web
