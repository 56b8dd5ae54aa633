#include "platform/cores.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace platform {
namespace {

#if defined(__linux__)
// A process bound to fewer cores than the machine has (taskset, systemd's CPUAffinity) counts
// those alone.
TEST(UsableCoresTest, CountsTheCoresOfTheAffinityOnly) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned counted = UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(counted, 1u);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
}
#endif

}  // namespace
}  // namespace platform
