#include "web/http_date.hpp"

#include <array>
#include <cstdint>

namespace web {

using std::chrono::sys_seconds;

namespace {

constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AppendPadded(std::string& out, long long value, int width) {
  auto digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out.append(digits);
}

// A cursor over a date text that takes fixed pieces off its front.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  bool Literal(std::string_view s) {
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // Exactly `count` digits, or with `allow_space_pad` a blank followed by count-1 digits.
  std::optional<int> Number(std::size_t count, bool allow_space_pad = false) {
    if (rest_.size() < count) return std::nullopt;
    auto digits = rest_.substr(0, count);
    if (allow_space_pad && digits.front() == ' ') digits.remove_prefix(1);
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }
  template <std::size_t N>
  std::optional<int> Name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<sys_seconds> MakeTime(int year, int month0, int day, int hour, int minute,
                                    int second) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month0 + 1)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // A leap second (60) is allowed by the grammar; it reads as the next second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

// "hh:mm:ss"
bool ReadClock(DateReader& r, int& hour, int& minute, int& second) {
  const auto h = r.Number(2);
  if (!h || !r.Literal(":")) return false;
  const auto m = r.Number(2);
  if (!m || !r.Literal(":")) return false;
  const auto s = r.Number(2);
  if (!s) return false;
  hour = *h;
  minute = *m;
  second = *s;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> ParseImfFixdate(std::string_view text) {
  DateReader r(text);
  int hour = 0, minute = 0, second = 0;
  if (!r.Name(kDayNames) || !r.Literal(", ")) return std::nullopt;
  const auto day = r.Number(2);
  if (!day || !r.Literal(" ")) return std::nullopt;
  const auto month = r.Name(kMonthNames);
  if (!month || !r.Literal(" ")) return std::nullopt;
  const auto year = r.Number(4);
  if (!year || !r.Literal(" ") || !ReadClock(r, hour, minute, second)) return std::nullopt;
  if (!r.Literal(" GMT") || !r.AtEnd()) return std::nullopt;
  return MakeTime(*year, *month, *day, hour, minute, second);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year names the nearest such year before 2070.
std::optional<sys_seconds> ParseRfc850(std::string_view text) {
  DateReader r(text);
  int hour = 0, minute = 0, second = 0;
  if (!r.Name(kLongDayNames) || !r.Literal(", ")) return std::nullopt;
  const auto day = r.Number(2);
  if (!day || !r.Literal("-")) return std::nullopt;
  const auto month = r.Name(kMonthNames);
  if (!month || !r.Literal("-")) return std::nullopt;
  const auto year = r.Number(2);
  if (!year || !r.Literal(" ") || !ReadClock(r, hour, minute, second)) return std::nullopt;
  if (!r.Literal(" GMT") || !r.AtEnd()) return std::nullopt;
  return MakeTime(*year < 70 ? 2000 + *year : 1900 + *year, *month, *day, hour, minute, second);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> ParseAsctime(std::string_view text) {
  DateReader r(text);
  int hour = 0, minute = 0, second = 0;
  if (!r.Name(kDayNames) || !r.Literal(" ")) return std::nullopt;
  const auto month = r.Name(kMonthNames);
  if (!month || !r.Literal(" ")) return std::nullopt;
  const auto day = r.Number(2, /*allow_space_pad=*/true);
  if (!day || !r.Literal(" ") || !ReadClock(r, hour, minute, second)) return std::nullopt;
  if (!r.Literal(" ")) return std::nullopt;
  const auto year = r.Number(4);
  if (!year || !r.AtEnd()) return std::nullopt;
  return MakeTime(*year, *month, *day, hour, minute, second);
}

}  // namespace

std::string FormatHttpDate(sys_seconds t) {
  using namespace std::chrono;
  const auto days = floor<std::chrono::days>(t);
  const year_month_day date{days};
  const hh_mm_ss clock{t - days};
  std::string out;
  out.append(kDayNames[weekday{days}.c_encoding()]).append(", ");
  AppendPadded(out, static_cast<unsigned>(date.day()), 2);
  out.append(" ").append(kMonthNames[static_cast<unsigned>(date.month()) - 1]).append(" ");
  AppendPadded(out, static_cast<int>(date.year()), 4);
  out.append(" ");
  AppendPadded(out, clock.hours().count(), 2);
  out.append(":");
  AppendPadded(out, clock.minutes().count(), 2);
  out.append(":");
  AppendPadded(out, clock.seconds().count(), 2);
  out.append(" GMT");
  return out;
}

std::optional<sys_seconds> ParseHttpDate(std::string_view text) {
  if (auto t = ParseImfFixdate(text)) return t;
  if (auto t = ParseRfc850(text)) return t;
  return ParseAsctime(text);
}

}  // namespace web
