#include <gtest/gtest.h>

#include <chrono>

#include "timefmt/time_point.hpp"

namespace {

using namespace std::chrono_literals;

struct ElapsedCase {
  std::chrono::nanoseconds d;
  const char* text;
};

class Elapsed : public testing::TestWithParam<ElapsedCase> {};

TEST_P(Elapsed, UsesTheLargestFittingUnitWithTrimmedDecimals) {
  EXPECT_EQ(timefmt::FormatElapsed(GetParam().d), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Elapsed,
    testing::Values(ElapsedCase{0ns, "0s"}, ElapsedCase{1ns, "1ns"}, ElapsedCase{999ns, "999ns"},
                    ElapsedCase{1000ns, "1\xC2\xB5s"}, ElapsedCase{1500ns, "1.5\xC2\xB5s"},
                    ElapsedCase{1'500'200ns, "1.5002ms"},
                    ElapsedCase{999'999'999ns, "999.999999ms"}, ElapsedCase{2500ms, "2.5s"},
                    ElapsedCase{60s, "1m0s"}, ElapsedCase{3605s, "1h0m5s"},
                    ElapsedCase{3600s + 1ns, "1h0m0.000000001s"}, ElapsedCase{-1500ms, "-1.5s"},
                    ElapsedCase{std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"}),
    [](const testing::TestParamInfo<ElapsedCase>& p) { return "Case" + std::to_string(p.index); });

}  // namespace
