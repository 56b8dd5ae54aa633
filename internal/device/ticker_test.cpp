#include "device/ticker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "tasks/start.hpp"

namespace device {
namespace {

using namespace std::chrono_literals;

TEST(PeriodForTest, SecondsBecomeNanosecondsAndTooLongPeriodsTheLongestThatFits) {
  EXPECT_EQ(periodFor(0), 0ns);
  EXPECT_EQ(periodFor(1), 1s);
  EXPECT_EQ(periodFor(9'223'372'036), std::chrono::seconds(9'223'372'036));
  EXPECT_EQ(periodFor(9'223'372'037), std::chrono::nanoseconds::max());
  EXPECT_EQ(periodFor(std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
}

TEST(AddSaturatedTest, StopsAtTheLatestTime) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(addSaturated(now, 1s), now + 1s);
  EXPECT_EQ(addSaturated(now, std::chrono::nanoseconds::max()),
            std::chrono::steady_clock::time_point::max());
}

timefmt::TimePoint stamp(std::int64_t seconds) {
  timefmt::TimePoint t;
  t.seconds = seconds;
  return t;
}

TEST(TickSlotTest, KeepsTheFirstFiringAndDropsThoseThatFindItFull) {
  TickSlot slot;
  EXPECT_TRUE(slot.Offer(stamp(1)));
  EXPECT_FALSE(slot.Offer(stamp(2)));
  EXPECT_FALSE(slot.Offer(stamp(3)));
  EXPECT_EQ(slot.Take(), stamp(1));
  EXPECT_TRUE(slot.Offer(stamp(4)));
  EXPECT_EQ(slot.Take(), stamp(4));
}

// Stamps firings with a count and tells the test how many have fired.
class CountingStamps {
 public:
  timefmt::TimePoint Next() {
    std::lock_guard lock(mutex_);
    ++fired_;
    fired_changed_.notify_all();
    return stamp(fired_);
  }
  bool WaitForFirings(int n, std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    return fired_changed_.wait_for(lock, within, [&] { return fired_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable fired_changed_;
  int fired_ = 0;  // guarded by mutex_
};

TEST(PeriodicTickerTest, FirstFiringComesOnePeriodAfterStart) {
  CountingStamps stamps;
  const auto start = std::chrono::steady_clock::now();
  auto ticker = PeriodicTicker::Start(50ms, [&] { return stamps.Next(); });
  ASSERT_TRUE(ticker) << ticker.error().message;
  EXPECT_EQ((*ticker)->Wait(), stamp(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(PeriodicTickerTest, HoldsOneFiringWhileNobodyTakesThem) {
  CountingStamps stamps;
  auto ticker = PeriodicTicker::Start(10ms, [&] { return stamps.Next(); });
  ASSERT_TRUE(ticker) << ticker.error().message;
  ASSERT_TRUE(stamps.WaitForFirings(4, 10s));
  // The first firing waited; the second and third found the slot full (the fourth may race the
  // Wait below).
  EXPECT_EQ((*ticker)->Wait(), stamp(1));
  EXPECT_GE((*ticker)->Wait().seconds, 4);
}

TEST(PeriodicTickerTest, LongestPeriodNeverFiresAndStopsCleanly) {
  CountingStamps stamps;
  {
    auto ticker = PeriodicTicker::Start(periodFor(std::numeric_limits<std::uint64_t>::max()),
                                        [&] { return stamps.Next(); });
    ASSERT_TRUE(ticker) << ticker.error().message;
    EXPECT_FALSE(stamps.WaitForFirings(1, 0s));
  }
  EXPECT_FALSE(stamps.WaitForFirings(1, 0s));
}

TEST(PeriodicTickerTest, TaskThatCannotBeMadeIsAnError) {
  CountingStamps stamps;
  tasks::FailStartsForTesting("Resource temporarily unavailable");
  auto ticker = PeriodicTicker::Start(1ms, [&] { return stamps.Next(); });
  tasks::FailStartsForTesting(std::nullopt);
  ASSERT_FALSE(ticker);
  EXPECT_EQ(ticker.error().message, "Resource temporarily unavailable");
}

}  // namespace
}  // namespace device
