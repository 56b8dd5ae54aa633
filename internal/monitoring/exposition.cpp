#include "monitoring/exposition.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "unicode/utf8.hpp"

namespace monitoring {
namespace {

// Room for the shortest form of any double ("-2.2250738585072014e-308": 24 characters).
constexpr std::size_t kNumberChars = 32;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t SkipDigits(std::string_view text, std::size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

void AppendNumber(std::string& out, double value) {
  char buffer[kNumberChars];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void AppendCount(std::string& out, std::uint64_t value) {
  char buffer[kNumberChars];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

// Seconds since the epoch, exactly: the whole seconds, then the nanoseconds without trailing zeros.
void AppendSeconds(std::string& out, const timefmt::TimePoint& t) {
  if (t.seconds < 0) {  // before 1970: no reading carries such a time; close enough
    AppendNumber(out, static_cast<double>(t.seconds) + t.nanoseconds / 1e9);
    return;
  }
  AppendCount(out, static_cast<std::uint64_t>(t.seconds));
  if (t.nanoseconds == 0) return;
  std::string fraction = std::to_string(1'000'000'000 + t.nanoseconds).substr(1);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  out += '.';
  out += fraction;
}

void AppendFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void AppendSample(std::string& out, std::string_view name, std::uint64_t value) {
  out += name;
  out += ' ';
  AppendCount(out, value);
  out += '\n';
}

}  // namespace

std::optional<double> ReadNumber(std::string_view text) {
  std::string number(text);
  std::size_t i = 0;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  const std::size_t integer_end = SkipDigits(number, i);
  bool any_digit = integer_end > i;
  i = integer_end;
  if (i < number.size() && (number[i] == '.' || number[i] == ',')) {
    number[i] = '.';
    const std::size_t fraction_end = SkipDigits(number, i + 1);
    any_digit = any_digit || fraction_end > i + 1;
    i = fraction_end;
  }
  if (!any_digit) return std::nullopt;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < number.size() && (number[k] == '+' || number[k] == '-')) ++k;
    const std::size_t exponent_end = SkipDigits(number, k);
    if (exponent_end == k) return std::nullopt;
    i = exponent_end;
  }
  if (i != number.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  const char* first = number.data() + (number[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(first, number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

void AppendLabelValue(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = unicode::DecodeUtf8(text.substr(i)).length;
    if (length == 0) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

std::string Exposition(const Snapshot& s) {
  std::string out;

  // Two sensor names that differ only in invalid UTF-8 bytes get the same label value; a repeated
  // series would make the whole scrape fail, so only the first of them is shown.
  std::vector<std::string> labels;
  labels.reserve(s.sensors.size());
  std::set<std::string_view> seen;
  for (const NewestReading& sensor : s.sensors) {
    std::string label;
    AppendLabelValue(label, sensor.name);
    labels.push_back(std::move(label));
  }
  std::vector<bool> shown(s.sensors.size(), false);
  for (std::size_t i = 0; i < s.sensors.size(); ++i)
    shown[i] = s.sensors[i].value.has_value() && seen.insert(labels[i]).second;

  AppendFamily(out, "tavrix_sensor_value", "gauge",
               "The sensor's newest value, where the device's text is a number.");
  for (std::size_t i = 0; i < s.sensors.size(); ++i) {
    if (!shown[i]) continue;
    const std::optional<double> value = ReadNumber(*s.sensors[i].value);
    if (!value) continue;
    out += "tavrix_sensor_value{sensor=";
    out += labels[i];
    out += "} ";
    AppendNumber(out, *value);
    out += '\n';
  }

  AppendFamily(out, "tavrix_sensor_last_reading_timestamp_seconds", "gauge",
               "Time of the sensor's newest reading, in seconds since the epoch.");
  for (std::size_t i = 0; i < s.sensors.size(); ++i) {
    if (!shown[i]) continue;
    out += "tavrix_sensor_last_reading_timestamp_seconds{sensor=";
    out += labels[i];
    out += "} ";
    AppendSeconds(out, s.sensors[i].created_at);
    out += '\n';
  }

  AppendFamily(out, "tavrix_device_value_requests_total", "counter",
               "Value requests sent to the device.");
  AppendSample(out, "tavrix_device_value_requests_total", s.value_requests);
  AppendFamily(out, "tavrix_device_answers_stored_total", "counter",
               "Value answers of the device whose readings were stored.");
  AppendSample(out, "tavrix_device_answers_stored_total", s.answers_stored);
  AppendFamily(out, "tavrix_device_silent_periods_total", "counter",
               "Times the device fell silent: a request went unanswered within the answer wait.");
  AppendSample(out, "tavrix_device_silent_periods_total", s.silent_periods);
  AppendFamily(out, "tavrix_device_wrong_field_counts_total", "counter",
               "Value answers dropped because their field count differed from the sensor count.");
  AppendSample(out, "tavrix_device_wrong_field_counts_total", s.wrong_field_counts);
  AppendFamily(out, "tavrix_device_answered", "gauge",
               "1 when the device answered the last request in time, else 0.");
  AppendSample(out, "tavrix_device_answered", s.device == DeviceState::kAnswering ? 1 : 0);

  AppendFamily(out, "tavrix_http_requests_total", "counter",
               "HTTP requests answered, by status code.");
  for (const auto& [status, count] : s.http_answers) {
    out += "tavrix_http_requests_total{code=\"";
    AppendCount(out, static_cast<std::uint64_t>(status));
    out += "\"} ";
    AppendCount(out, count);
    out += '\n';
  }

  AppendFamily(out, "tavrix_process_start_time_seconds", "gauge",
               "Start time of the process, in seconds since the epoch.");
  out += "tavrix_process_start_time_seconds ";
  AppendNumber(out, s.start_time_seconds);
  out += '\n';

  AppendFamily(out, "tavrix_build_info", "gauge", "The running tavrix's version; always 1.");
  out += "tavrix_build_info{version=";
  AppendLabelValue(out, s.version);
  out += "} 1\n";
  return out;
}

}  // namespace monitoring
