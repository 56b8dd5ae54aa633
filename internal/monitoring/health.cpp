#include "monitoring/health.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "json/writer.hpp"

namespace monitoring {
namespace {

// Room for the shortest form of any double.
constexpr std::size_t kSecondsChars = 32;
// The age is told to the millisecond: finer would only show the clocks' noise.
constexpr double kAgeSteps = 1000.0;

std::string_view StateName(DeviceState state) {
  switch (state) {
    case DeviceState::kAnswering:
      return "answering";
    case DeviceState::kSilent:
      return "silent";
    case DeviceState::kStarting:
      break;
  }
  return "starting";
}

double SecondsBetween(const timefmt::TimePoint& from, const timefmt::TimePoint& to) {
  const double seconds =
      static_cast<double>(to.seconds - from.seconds) + (to.nanoseconds - from.nanoseconds) / 1e9;
  return std::round(seconds * kAgeSteps) / kAgeSteps;
}

}  // namespace

HealthAnswer Health(DeviceState state, const std::optional<timefmt::TimePoint>& newest_reading,
                    const timefmt::TimePoint& now) {
  HealthAnswer answer;
  answer.status = state == DeviceState::kAnswering ? 200 : 503;
  std::string& out = answer.body;
  out += '{';
  json::AppendMemberName(out, "state");
  json::AppendString(out, StateName(state));
  out += ',';
  json::AppendMemberName(out, "newest_reading");
  std::string time;
  if (newest_reading && timefmt::AppendRfc3339(time, *newest_reading)) {
    json::AppendString(out, time);
  } else {
    json::AppendNull(out);
  }
  out += ',';
  json::AppendMemberName(out, "seconds_since_newest_reading");
  if (!newest_reading) {
    json::AppendNull(out);
  } else {
    char buffer[kSecondsChars];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, SecondsBetween(*newest_reading, now));
    out.append(buffer, ec == std::errc() ? end : buffer);
  }
  out += '}';
  return answer;
}

}  // namespace monitoring
