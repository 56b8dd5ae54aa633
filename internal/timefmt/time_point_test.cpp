#include "timefmt/time_point.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using timefmt::TimePoint;

// 2024-03-05T13:03:07Z
constexpr std::int64_t kMarch5 = 1709643787;

struct Rfc3339Case {
  TimePoint t;
  const char* text;
};

class Rfc3339 : public testing::TestWithParam<Rfc3339Case> {};

TEST_P(Rfc3339, WritesWallClockFractionAndOffset) {
  std::string out = "x";
  ASSERT_TRUE(timefmt::AppendRfc3339(out, GetParam().t));
  EXPECT_EQ(out, std::string("x") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Rfc3339,
    testing::Values(Rfc3339Case{{kMarch5, 250'000'000, 3600}, "2024-03-05T14:03:07.25+01:00"},
                    Rfc3339Case{{kMarch5, 0, 0}, "2024-03-05T13:03:07Z"},
                    Rfc3339Case{{kMarch5, 500'000'000, 7200}, "2024-03-05T15:03:07.5+02:00"},
                    Rfc3339Case{{kMarch5, 1, 0}, "2024-03-05T13:03:07.000000001Z"},
                    Rfc3339Case{{kMarch5, 123'456'789, 0}, "2024-03-05T13:03:07.123456789Z"},
                    // West of UTC, crossing back over midnight and a non-whole-hour offset.
                    Rfc3339Case{{kMarch5, 0, -(13 * 3600 + 30 * 60)}, "2024-03-04T23:33:07-13:30"},
                    Rfc3339Case{{kMarch5, 0, 5 * 3600 + 45 * 60}, "2024-03-05T18:48:07+05:45"},
                    Rfc3339Case{TimePoint{}, "0001-01-01T00:00:00Z"},
                    Rfc3339Case{{0, 0, 0}, "1970-01-01T00:00:00Z"},
                    // Leap day, and the last second a four-digit year can show.
                    Rfc3339Case{{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
                    Rfc3339Case{{253402300799, 999'999'999, 0}, "9999-12-31T23:59:59.999999999Z"}),
    [](const testing::TestParamInfo<Rfc3339Case>& p) {
      return "Case" + std::to_string(p.index);
    });

TEST(Rfc3339Failure, YearsOutsideFourDigitsAppendNothing) {
  constexpr std::int64_t kYear10000 = 253402300800;
  // Year 0 is a leap year, so year -1 ends 366 days before year 1 begins.
  constexpr std::int64_t kLastSecondOfYearMinus1 = timefmt::kZeroTimeSeconds - 366 * 86400 - 1;
  for (const TimePoint t : {TimePoint{kYear10000, 0, 0}, TimePoint{kLastSecondOfYearMinus1, 0, 0},
                            TimePoint{253402300799, 0, 3600}}) {
    std::string out = "keep";
    EXPECT_FALSE(timefmt::AppendRfc3339(out, t));
    EXPECT_EQ(out, "keep");
  }
  std::string year_zero;
  EXPECT_TRUE(timefmt::AppendRfc3339(year_zero, {kLastSecondOfYearMinus1 + 1, 0, 0}));
  EXPECT_EQ(year_zero, "0000-01-01T00:00:00Z");
}

TEST(LogStamp, IsWallClockInTheTimePointsZone) {
  EXPECT_EQ(timefmt::LogStamp({kMarch5, 999'000'000, 3600}), "2024/03/05 14:03:07");
  EXPECT_EQ(timefmt::LogStamp({kMarch5, 0, -14 * 3600}), "2024/03/04 23:03:07");
}

TEST(ZeroTimePoint, IsYearOneUtc) {
  const TimePoint zero;
  EXPECT_TRUE(zero.IsZero());
  const timefmt::CivilTime c = timefmt::Civil(zero);
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
}

#ifndef _WIN32
// POSIX zone rules need no zone database on the machine.
class LocalZone : public testing::Test {
 protected:
  void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(LocalZone, OffsetFollowsTheZoneAndItsSummerTime) {
  constexpr std::int64_t kJanuary = 1704067200;  // 2024-01-01T00:00:00Z
  constexpr std::int64_t kJuly = 1719792000;     // 2024-07-01T00:00:00Z
  Use("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(timefmt::LocalOffsetAt(kJanuary), 3600);
  EXPECT_EQ(timefmt::LocalOffsetAt(kJuly), 7200);
  Use("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(timefmt::LocalOffsetAt(kJanuary), -5 * 3600);
  EXPECT_EQ(timefmt::LocalOffsetAt(kJuly), -4 * 3600);
  Use("UTC0");
  EXPECT_EQ(timefmt::LocalOffsetAt(kJuly), 0);
}

TEST_F(LocalZone, NowCarriesTheLocalOffsetOfItsInstant) {
  Use("<+0530>-5:30");
  const TimePoint now = timefmt::Now();
  EXPECT_EQ(now.offset_seconds, 5 * 3600 + 30 * 60);
  const std::int64_t system_now = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LE(std::llabs(now.seconds - system_now), 2);
  std::string text;
  ASSERT_TRUE(timefmt::AppendRfc3339(text, now));
  EXPECT_EQ(text.substr(text.size() - 6), "+05:30");
}
#endif

}  // namespace
