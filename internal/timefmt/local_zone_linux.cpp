#include <time.h>

#include "timefmt/time_point.hpp"

namespace timefmt {

std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  const time_t instant = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&instant, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

TimePoint Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  TimePoint t;
  t.seconds = now.tv_sec;
  t.nanoseconds = static_cast<std::int32_t>(now.tv_nsec);
  t.offset_seconds = LocalOffsetAt(t.seconds);
  return t;
}

}  // namespace timefmt
