/*
 * Compares both payloads as whole strings, which pins the order of members and the escapes as well
 * as the values. SensorPayload's time is also looked up in the JSON that models::AppendJson writes
 * for the same record, so the two forms cannot drift apart unnoticed.
 */
#include "mqtt/payloads.hpp"

#include <gtest/gtest.h>

#include "models/json.hpp"

namespace mqtt {
namespace {

models::Record Reading(std::string value, timefmt::TimePoint t) {
  models::Record r;
  r.Value = std::move(value);
  r.CreatedAt = t;
  return r;
}

// 2024-03-05T14:03:07.25+01:00
constexpr timefmt::TimePoint kT{1709643787, 250'000'000, 3600};

TEST(SensorPayload, HoldsTheValueAndTimeAsSensorsWritesThem) {
  // The offset shifts the written clock time, not the instant: 1709643787 is 13:03:07Z, and -18000
  // seconds make it 08:03:07-05:00. A byte that is not UTF-8 comes out as U+FFFD.
  const struct {
    std::string value;
    timefmt::TimePoint t;
    std::string want;
  } cases[] = {
      {"21.5", kT, R"({"value":"21.5","time":"2024-03-05T14:03:07.25+01:00"})"},
      {"", {1709643787, 0, 0}, R"({"value":"","time":"2024-03-05T13:03:07Z"})"},
      {"\"<a>\\\n\x01",
       {1709643787, 1, -18000},
       R"({"value":"\"\u003ca\u003e\\\n\u0001","time":"2024-03-05T08:03:07.000000001-05:00"})"},
      {"\xFF", kT, R"({"value":"\ufffd","time":"2024-03-05T14:03:07.25+01:00"})"},
  };
  for (const auto& c : cases) {
    const models::Record record = Reading(c.value, c.t);
    auto got = SensorPayload(record);
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
    // The same texts as the record's JSON in /sensors.
    std::string sensors;
    ASSERT_TRUE(models::AppendJson(sensors, record).ok());
    // Skips the 7 characters of "time": and keeps the quoted time with the closing brace, which
    // the next check cuts off.
    const std::string time = got->substr(got->find(R"("time":)") + 7);
    EXPECT_NE(sensors.find(R"("CreatedAt":)" + time.substr(0, time.size() - 1)), std::string::npos)
        << sensors;
  }
}

TEST(SensorPayload, FailsForAYearItCannotWrite) {
  // The first second of year 10000 in UTC.
  const timefmt::TimePoint year_10000{253402300800, 0, 0};
  EXPECT_FALSE(SensorPayload(Reading("1", year_10000)).ok());
}

// The blank in the client id shows where it is replaced (node id) and where it is kept (device
// name).
Settings Oven(bool discovery) {
  Settings s;
  s.topic = "tavrix/oven";
  s.client_id = "tavrix oven";
  s.discovery = discovery;
  s.discovery_prefix = "homeassistant";
  return s;
}

TEST(DiscoveryPayload, FollowsHomeAssistantsFormat) {
  // The unique_id ends in the name's bytes in hex: "T1" is 54 31. In the state topic the slash of
  // the second name becomes %2F, so the name stays one topic level.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"T1",
       R"({"name":"T1","unique_id":"tavrix_oven_5431","state_topic":"tavrix/oven/sensors/T1",)"
       R"("value_template":"{{ value_json.value }}","availability_topic":"tavrix/oven/status",)"
       R"("payload_available":"online","payload_not_available":"offline",)"
       R"("device":{"identifiers":["tavrix_oven"],"name":"tavrix oven","model":"tavrix",)"
       R"("sw_version":"1.2.3"}})"},
      {"a/\"b\"",
       R"({"name":"a/\"b\"","unique_id":"tavrix_oven_612f226222",)"
       R"("state_topic":"tavrix/oven/sensors/a%2F\"b\"",)"
       R"("value_template":"{{ value_json.value }}","availability_topic":"tavrix/oven/status",)"
       R"("payload_available":"online","payload_not_available":"offline",)"
       R"("device":{"identifiers":["tavrix_oven"],"name":"tavrix oven","model":"tavrix",)"
       R"("sw_version":"1.2.3"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(DiscoveryPayload(Oven(true), c.name, "1.2.3"), c.want);
}

}  // namespace
}  // namespace mqtt
