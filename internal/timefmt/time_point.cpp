#include "timefmt/time_point.hpp"

#include <array>
#include <cstdio>

namespace timefmt {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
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

void AppendDigits(std::string& out, std::int64_t value, int width) {
  std::array<char, 24> digits{};
  const int n =
      std::snprintf(digits.data(), digits.size(), "%0*lld", width, static_cast<long long>(value));
  out.append(digits.data(), static_cast<std::size_t>(n));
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
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += 'T';
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  if (t.nanoseconds != 0) {
    std::int32_t fraction = t.nanoseconds;
    int digits = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    out += '.';
    AppendDigits(out, fraction, digits);
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
    return true;
  }
  const std::int32_t minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
  out += t.offset_seconds < 0 ? '-' : '+';
  AppendDigits(out, minutes / 60, 2);
  out += ':';
  AppendDigits(out, minutes % 60, 2);
  return true;
}

std::string LogStamp(const TimePoint& t) {
  const CivilTime c = Civil(t);
  std::string out;
  out.reserve(19);
  AppendDigits(out, c.year, 4);
  out += '/';
  AppendDigits(out, c.month, 2);
  out += '/';
  AppendDigits(out, c.day, 2);
  out += ' ';
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  return out;
}

}  // namespace timefmt
