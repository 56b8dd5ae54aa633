#include "timefmt/time_point.hpp"

#include <array>

namespace timefmt {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
constexpr std::uint64_t Pow10(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = FloorDiv(days, 146097);
  const std::int64_t doe = days - era * 146097;                                    // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

// Writes `value` as exactly `width` decimal digits, zero-padded, ending just before `end`.
char* PutDigits(char* end, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

void AppendDigits(std::string& out, std::uint64_t value, int width) {
  std::array<char, 20> digits{};
  char* const end = digits.data() + digits.size();
  int n = width;
  while (n < 19 && value >= Pow10(n)) ++n;
  out.append(PutDigits(end, value, n), end);
}

}  // namespace

CivilTime Civil(const TimePoint& t) {
  const std::int64_t local = t.seconds + t.offset_seconds;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t second_of_day = local - days * kSecondsPerDay;
  CivilTime c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(second_of_day / 3600);
  c.minute = static_cast<int>(second_of_day / 60 % 60);
  c.second = static_cast<int>(second_of_day % 60);
  return c;
}

bool AppendRfc3339(std::string& out, const TimePoint& t) {
  const CivilTime c = Civil(t);
  if (c.year < 0 || c.year > 9999) return false;
  // Filled in place and appended once: this runs for every reading of every JSON answer.
  char text[35] = "0000-00-00T00:00:00";
  PutDigits(text + 4, static_cast<std::uint64_t>(c.year), 4);
  PutDigits(text + 7, static_cast<std::uint64_t>(c.month), 2);
  PutDigits(text + 10, static_cast<std::uint64_t>(c.day), 2);
  PutDigits(text + 13, static_cast<std::uint64_t>(c.hour), 2);
  PutDigits(text + 16, static_cast<std::uint64_t>(c.minute), 2);
  PutDigits(text + 19, static_cast<std::uint64_t>(c.second), 2);
  char* end = text + 19;
  if (t.nanoseconds != 0) {
    std::uint64_t fraction = static_cast<std::uint64_t>(t.nanoseconds);
    int digits = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    *end++ = '.';
    end += digits;
    PutDigits(end, fraction, digits);
  }
  if (t.offset_seconds == 0) {
    *end++ = 'Z';
  } else {
    const std::int32_t minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
    *end++ = t.offset_seconds < 0 ? '-' : '+';
    PutDigits(end + 2, static_cast<std::uint64_t>(minutes / 60), 2);
    end[2] = ':';
    PutDigits(end + 5, static_cast<std::uint64_t>(minutes % 60), 2);
    end += 5;
  }
  out.append(text, end);
  return true;
}

std::string LogStamp(const TimePoint& t) {
  const CivilTime c = Civil(t);
  std::string out;
  out.reserve(19);
  AppendDigits(out, static_cast<std::uint64_t>(c.year), 4);
  out += '/';
  AppendDigits(out, static_cast<std::uint64_t>(c.month), 2);
  out += '/';
  AppendDigits(out, static_cast<std::uint64_t>(c.day), 2);
  out += ' ';
  AppendDigits(out, static_cast<std::uint64_t>(c.hour), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(c.minute), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(c.second), 2);
  return out;
}

}  // namespace timefmt
