#pragma once
// Time points with nanosecond resolution and the zone offset they are shown in,
// and the text forms the program writes: RFC 3339, the log stamp, elapsed time.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace timefmt {

// Seconds from 1970-01-01T00:00:00Z to 0001-01-01T00:00:00Z, the zero time point.
inline constexpr std::int64_t kZeroTimeSeconds = -62135596800;

struct TimePoint {
  std::int64_t seconds = kZeroTimeSeconds;  // since 1970-01-01T00:00:00Z
  std::int32_t nanoseconds = 0;             // 0 to 999'999'999
  std::int32_t offset_seconds = 0;          // the shown zone's offset east of UTC

  bool IsZero() const { return seconds == kZeroTimeSeconds && nanoseconds == 0; }
  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// The wall-clock fields of a time point in its own zone.
struct CivilTime {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;
  int minute;
  int second;
};

// The system clock now, shown in the local zone with that zone's offset at this instant.
TimePoint Now();

// The local zone's offset east of UTC at the given instant.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds);

CivilTime Civil(const TimePoint& t);

// RFC 3339 with the trimmed 1-9 digit fraction and Z for offset zero, e.g.
// 2024-03-05T14:03:07.25+01:00. Appends nothing and returns false when the year is outside 0..9999.
[[nodiscard]] bool AppendRfc3339(std::string& out, const TimePoint& t);

// "YYYY/MM/DD HH:MM:SS" in the time point's zone; the log's stamp.
std::string LogStamp(const TimePoint& t);

// A duration in the elapsed-time form: "0s", "850ns", "1.5µs", "1.5002ms", "2.5s", "1m0s",
// "1h0m5s".
std::string FormatElapsed(std::chrono::nanoseconds d);

// FormatElapsed's text in a buffer of its own, for appending it where it goes without a string
// made for it: the request log writes one per request. The longest text (of the most negative
// duration) takes 25 bytes.
struct ElapsedText {
  std::array<char, 32> bytes;
  std::size_t begin;  // the text is bytes[begin, end)
  std::string_view View() const {
    return std::string_view(bytes.data() + begin, bytes.size() - begin);
  }
};
ElapsedText ElapsedTextOf(std::chrono::nanoseconds d);

}  // namespace timefmt
