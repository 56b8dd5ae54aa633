#pragma once
// The health answer for load balancers, service monitors and container probes.

#include <optional>
#include <string>

#include "monitoring/counters.hpp"
#include "timefmt/time_point.hpp"

namespace monitoring {

struct HealthAnswer {
  int status = 0;    // 200 while the device answers, else 503
  std::string body;  // JSON
};

// 200 when the device answered its last request in time; 503 while it is silent or before its
// first answer. The body: {"state":"answering"|"silent"|"starting","newest_reading":<RFC 3339 time
// or null>,"seconds_since_newest_reading":<seconds, to the millisecond, or null>}.
HealthAnswer Health(DeviceState state, const std::optional<timefmt::TimePoint>& newest_reading,
                    const timefmt::TimePoint& now);

}  // namespace monitoring
