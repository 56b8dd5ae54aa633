#pragma once
// The Prometheus text exposition (format 0.0.4) of what tavrix knows: each sensor's newest value
// and its time, the request engine's counters, the HTTP answers by status, the start time and the
// version. Built from a snapshot, so the text is made after every hold on the store is released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitoring/counters.hpp"
#include "timefmt/time_point.hpp"

namespace monitoring {

inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// A sensor's newest reading, copied out of the store.
struct NewestReading {
  std::string name;
  std::optional<std::string> value;  // unset: the sensor has no reading yet
  timefmt::TimePoint created_at;
};

struct Snapshot {
  std::vector<NewestReading> sensors;  // in the store's order (by the names' bytes)
  std::uint64_t value_requests = 0;
  std::uint64_t answers_stored = 0;
  std::uint64_t silent_periods = 0;
  std::uint64_t wrong_field_counts = 0;
  DeviceState device = DeviceState::kStarting;
  std::vector<std::pair<int, std::uint64_t>> http_answers;  // (status, count), by status, no zeros
  double start_time_seconds = 0;
  std::string version;
};

// The device's text as a number: an optional sign, digits with at most one decimal point or comma,
// an optional exponent; nothing else, not even blanks. Unset for any other text and for numbers
// beyond the range of a double.
std::optional<double> ReadNumber(std::string_view text);

// `text` as a label value between double quotes: backslash, double quote and line feed escaped as
// the format asks, every byte that is not part of valid UTF-8 replaced by U+FFFD.
void AppendLabelValue(std::string& out, std::string_view text);

// The whole exposition, ending with a line feed.
std::string Exposition(const Snapshot& snapshot);

}  // namespace monitoring
