#include "monitoring/exposition.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace monitoring {
namespace {

const timefmt::TimePoint kNoon{1700000000, 250000000, 3600};

Snapshot OneSensor(std::string name, std::optional<std::string> value) {
  Snapshot s;
  s.sensors.push_back(NewestReading{std::move(name), std::move(value), kNoon});
  return s;
}

// The exposition's lines that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

TEST(Exposition, WholeTextOfAnEmptyStore) {
  Snapshot s;
  s.value_requests = 5;
  s.answers_stored = 3;
  s.silent_periods = 1;
  s.wrong_field_counts = 1;
  s.device = DeviceState::kAnswering;
  s.http_answers = {{200, 12}, {404, 1}, {503, 2}};
  s.start_time_seconds = 1700000000.5;
  s.version = "1.2.3";
  EXPECT_EQ(Exposition(s),
            "# HELP tavrix_sensor_value The sensor's newest value, where the device's text is a "
            "number.\n"
            "# TYPE tavrix_sensor_value gauge\n"
            "# HELP tavrix_sensor_last_reading_timestamp_seconds Time of the sensor's newest "
            "reading, in seconds since the epoch.\n"
            "# TYPE tavrix_sensor_last_reading_timestamp_seconds gauge\n"
            "# HELP tavrix_device_value_requests_total Value requests sent to the device.\n"
            "# TYPE tavrix_device_value_requests_total counter\n"
            "tavrix_device_value_requests_total 5\n"
            "# HELP tavrix_device_answers_stored_total Value answers of the device whose readings "
            "were stored.\n"
            "# TYPE tavrix_device_answers_stored_total counter\n"
            "tavrix_device_answers_stored_total 3\n"
            "# HELP tavrix_device_silent_periods_total Times the device fell silent: a request "
            "went unanswered within the answer wait.\n"
            "# TYPE tavrix_device_silent_periods_total counter\n"
            "tavrix_device_silent_periods_total 1\n"
            "# HELP tavrix_device_wrong_field_counts_total Value answers dropped because their "
            "field count differed from the sensor count.\n"
            "# TYPE tavrix_device_wrong_field_counts_total counter\n"
            "tavrix_device_wrong_field_counts_total 1\n"
            "# HELP tavrix_device_answered 1 when the device answered the last request in time, "
            "else 0.\n"
            "# TYPE tavrix_device_answered gauge\n"
            "tavrix_device_answered 1\n"
            "# HELP tavrix_http_requests_total HTTP requests answered, by status code.\n"
            "# TYPE tavrix_http_requests_total counter\n"
            "tavrix_http_requests_total{code=\"200\"} 12\n"
            "tavrix_http_requests_total{code=\"404\"} 1\n"
            "tavrix_http_requests_total{code=\"503\"} 2\n"
            "# HELP tavrix_process_start_time_seconds Start time of the process, in seconds since "
            "the epoch.\n"
            "# TYPE tavrix_process_start_time_seconds gauge\n"
            "tavrix_process_start_time_seconds 1700000000.5\n"
            "# HELP tavrix_build_info The running tavrix's version; always 1.\n"
            "# TYPE tavrix_build_info gauge\n"
            "tavrix_build_info{version=\"1.2.3\"} 1\n");
}

TEST(Exposition, AnsweredGaugeFollowsTheDeviceState) {
  const std::pair<DeviceState, std::string> cases[] = {
      {DeviceState::kStarting, "tavrix_device_answered 0"},
      {DeviceState::kAnswering, "tavrix_device_answered 1"},
      {DeviceState::kSilent, "tavrix_device_answered 0"},
  };
  for (const auto& [state, want] : cases) {
    Snapshot s;
    s.device = state;
    EXPECT_EQ(LinesStarting(Exposition(s), "tavrix_device_answered "),
              std::vector<std::string>{want});
  }
}

struct ValueCase {
  std::string text;
  std::string shown;  // the sample's value as written; empty: no sample
};

TEST(Exposition, NumbersAndTextsThatAreNot) {
  const ValueCase cases[] = {
      {"21.5", "21.5"},
      {"21,5", "21.5"},
      {"-0,25", "-0.25"},
      {"+7", "7"},
      {"007", "7"},
      {"1e3", "1000"},
      {"1,5E-3", "0.0015"},
      {".5", "0.5"},
      {",5", "0.5"},
      {"5.", "5"},
      {"0", "0"},
      {"123456789012", "123456789012"},
      {"", ""},
      {"abc", ""},
      {"21.5 C", ""},
      {" 21.5", ""},
      {"21.5\t", ""},
      {"1.2.3", ""},
      {"1,234.5", ""},
      {"0x10", ""},
      {"nan", ""},
      {"NaN", ""},
      {"inf", ""},
      {"-Infinity", ""},
      {"1e999", ""},
      {"--1", ""},
      {"+", ""},
      {".", ""},
      {"e5", ""},
      {"1e", ""},
      {"1e+", ""},
      {"ERR", ""},
  };
  for (const ValueCase& c : cases) {
    const std::string text = Exposition(OneSensor("T1", c.text));
    const auto samples = LinesStarting(text, "tavrix_sensor_value{");
    if (c.shown.empty()) {
      EXPECT_EQ(samples, std::vector<std::string>{}) << c.text;
    } else {
      EXPECT_EQ(samples, std::vector<std::string>{"tavrix_sensor_value{sensor=\"T1\"} " + c.shown})
          << c.text;
    }
    // A reading that is not a number still has a time.
    EXPECT_EQ(LinesStarting(text, "tavrix_sensor_last_reading_timestamp_seconds{"),
              std::vector<std::string>{
                  "tavrix_sensor_last_reading_timestamp_seconds{sensor=\"T1\"} 1700000000.25"})
        << c.text;
  }
}

struct NameCase {
  std::string what;
  std::string name;
  std::string label;  // as the exposition writes it, quotes included
};

TEST(Exposition, OddSensorNamesStayOnTheirLine) {
  const NameCase cases[] = {
      {"plain", "T1", "\"T1\""},
      {"empty", "", "\"\""},
      {"double quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslash", "C:\\temp", "\"C:\\\\temp\""},
      {"backslash before n", "a\\nb", "\"a\\\\nb\""},
      {"line feed", "two\nlines", "\"two\\nlines\""},
      {"carriage return and tab", "a\rb\tc", "\"a\rb\tc\""},
      {"closing brace and comma", "x}, y=\"1", "\"x}, y=\\\"1\""},
      {"hash", "# TYPE x gauge", "\"# TYPE x gauge\""},
      {"non-ASCII",
       "Au\xC3\x9F"
       "en \xC2\xB0"
       "C \xE6\xB8\xA9\xF0\x9F\x8C\xA1",
       "\"Au\xC3\x9F"
       "en \xC2\xB0"
       "C \xE6\xB8\xA9\xF0\x9F\x8C\xA1\""},
      {"invalid byte",
       "a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut sequence at the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const NameCase& c : cases) {
    const std::string text = Exposition(OneSensor(c.name, "1"));
    EXPECT_EQ(LinesStarting(text, "tavrix_sensor_value{"),
              std::vector<std::string>{"tavrix_sensor_value{sensor=" + c.label + "} 1"})
        << c.what;
    EXPECT_EQ(LinesStarting(text, "tavrix_sensor_last_reading_timestamp_seconds{"),
              std::vector<std::string>{"tavrix_sensor_last_reading_timestamp_seconds{sensor=" +
                                       c.label + "} 1700000000.25"})
        << c.what;
  }
}

TEST(Exposition, SensorsWithoutReadingsOrWithTheSameLabelGiveNoSamples) {
  Snapshot s;
  s.sensors = {
      NewestReading{"A", std::nullopt, {}},
      NewestReading{"B\xFE", "1", kNoon},
      NewestReading{"B\xFF", "2", kNoon},  // the same label value as the one before
      NewestReading{"C", "3", kNoon},
  };
  const std::string text = Exposition(s);
  EXPECT_EQ(LinesStarting(text, "tavrix_sensor_value{"),
            (std::vector<std::string>{"tavrix_sensor_value{sensor=\"B\xEF\xBF\xBD\"} 1",
                                      "tavrix_sensor_value{sensor=\"C\"} 3"}));
  EXPECT_EQ(LinesStarting(text, "tavrix_sensor_last_reading_timestamp_seconds{").size(), 2u);
}

TEST(Exposition, ReadingTimesInSecondsSinceTheEpoch) {
  const std::pair<timefmt::TimePoint, std::string> cases[] = {
      {{1700000000, 0, 0}, "1700000000"},
      {{1700000000, 1, 0}, "1700000000.000000001"},
      {{1700000000, 500000000, -18000}, "1700000000.5"},  // the zone shown changes nothing
      {{0, 0, 0}, "0"},
  };
  for (const auto& [t, want] : cases) {
    Snapshot s;
    s.sensors.push_back(NewestReading{"T", "1", t});
    EXPECT_EQ(LinesStarting(Exposition(s), "tavrix_sensor_last_reading_timestamp_seconds{"),
              std::vector<std::string>{
                  "tavrix_sensor_last_reading_timestamp_seconds{sensor=\"T\"} " + want});
  }
}

}  // namespace
}  // namespace monitoring
