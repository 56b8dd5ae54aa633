#include "models/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using timefmt::TimePoint;

// 2024-03-05T12:03:07Z, a whole second.
constexpr std::int64_t kTick = 1709640187;
// 10000-01-01T00:00:00Z and 0000-01-01T00:00:00Z, the first instants past either end of 0..9999.
constexpr std::int64_t kYear10000 = 253402300800;
constexpr std::int64_t kYear0 = -62167219200;

TimePoint At(std::int64_t seconds, std::int32_t nanoseconds, std::int32_t offset_seconds) {
  return TimePoint{seconds, nanoseconds, offset_seconds};
}

models::Record Reading(const std::string& value, TimePoint created) {
  models::Record r;
  r.CreatedAt = created;
  r.Value = value;
  return r;
}

std::string Json(const auto& value) {
  std::string out;
  const auto status = models::AppendJson(out, value);
  EXPECT_TRUE(status.ok()) << status.error().message;
  return out;
}

TEST(RecordJson, MembersInOrderWithValueAsString) {
  EXPECT_EQ(Json(Reading("23.5", At(kTick, 0, 2 * 3600))),
            R"({"ID":0,"CreatedAt":"2024-03-05T14:03:07+02:00",)"
            R"("UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,"value":"23.5"})");
}

TEST(RecordJson, TimePointForms) {
  struct Case {
    const char* what;
    TimePoint t;
    const char* want;
  };
  const Case cases[] = {
      {"east, whole second", At(kTick, 0, 3600), "2024-03-05T13:03:07+01:00"},
      {"zero offset is Z", At(kTick, 0, 0), "2024-03-05T12:03:07Z"},
      {"west", At(kTick, 0, -5 * 3600), "2024-03-05T07:03:07-05:00"},
      {"west, half hour, day before", At(kTick, 0, -(12 * 3600 + 30 * 60)),
       "2024-03-04T23:33:07-12:30"},
      {"east, quarter hour", At(kTick, 0, 5 * 3600 + 45 * 60), "2024-03-05T17:48:07+05:45"},
      {"half a second: one digit", At(kTick, 500'000'000, 0), "2024-03-05T12:03:07.5Z"},
      {"trailing zeros trimmed", At(kTick, 250'000'000, 3600), "2024-03-05T13:03:07.25+01:00"},
      {"one nanosecond", At(kTick, 1, 0), "2024-03-05T12:03:07.000000001Z"},
      {"all nine digits", At(kTick, 123'456'789, 0), "2024-03-05T12:03:07.123456789Z"},
      {"last second of 9999", At(kYear10000 - 1, 999'999'999, 0), "9999-12-31T23:59:59.999999999Z"},
      {"year 10000 in UTC is 9999 further west", At(kYear10000, 0, -3600),
       "9999-12-31T23:00:00-01:00"},
      {"first instant of year 0", At(kYear0, 0, 0), "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const std::string want = std::string(R"({"ID":0,"CreatedAt":")") + c.want +
                             R"(","UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,"value":""})";
    EXPECT_EQ(Json(Reading("", c.t)), want) << c.what;
  }
}

TEST(RecordJson, DeletedAtIsAStringOnceSet) {
  models::Record r = Reading("1", At(kTick, 0, 0));
  r.ID = 7;
  r.UpdatedAt = At(kTick, 5, 0);
  r.DeletedAt = At(kTick, 0, 3600);
  EXPECT_EQ(Json(r), R"({"ID":7,"CreatedAt":"2024-03-05T12:03:07Z",)"
                     R"("UpdatedAt":"2024-03-05T12:03:07.000000005Z",)"
                     R"("DeletedAt":"2024-03-05T13:03:07+01:00","value":"1"})");
}

TEST(RecordJson, ValueTextIsEscaped) {
  const std::string record =
      Json(Reading("<a>&\"\\\n\xb0"
                   "C\xe2\x80\xa8",
                   At(kTick, 0, 0)));
  EXPECT_NE(record.find(R"("value":"\u003ca\u003e\u0026\"\\\n\ufffdC\u2028"})"), std::string::npos)
      << record;
}

TEST(SensorJson, RecordsNewestFirstAsGiven) {
  models::Sensor s{"T1", {Reading("2", At(kTick + 1, 0, 0)), Reading("1", At(kTick, 0, 0))}};
  EXPECT_EQ(
      Json(s),
      R"({"name":"T1","records":[)"
      R"({"ID":0,"CreatedAt":"2024-03-05T12:03:08Z","UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,"value":"2"},)"
      R"({"ID":0,"CreatedAt":"2024-03-05T12:03:07Z","UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,"value":"1"}]})");
}

// Stamps are written once per document and reused: equal time points must give equal text, and time
// points that differ only in a way a cache could confuse (64 s apart, other offset, one nanosecond)
// must each keep their own text.
TEST(SensorJson, RepeatedAndNearbyStampsEachKeepTheirText) {
  const TimePoint base = At(kTick, 0, 0);
  const TimePoint later = At(kTick + 64, 0, 0);
  const TimePoint east = At(kTick, 0, 3600);
  const TimePoint nano = At(kTick, 1, 0);
  models::Sensor s{"T1", {}};
  for (const TimePoint& t : {base, later, base, east, later, nano, base, east}) {
    s.Records.push_back(Reading("", t));
  }
  std::string want = R"({"name":"T1","records":[)";
  bool first = true;
  for (const char* stamp :
       {"2024-03-05T12:03:07Z", "2024-03-05T12:04:11Z", "2024-03-05T12:03:07Z",
        "2024-03-05T13:03:07+01:00", "2024-03-05T12:04:11Z", "2024-03-05T12:03:07.000000001Z",
        "2024-03-05T12:03:07Z", "2024-03-05T13:03:07+01:00"}) {
    if (!first) want += ',';
    first = false;
    want += std::string(R"({"ID":0,"CreatedAt":")") + stamp +
            R"(","UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,"value":""})";
  }
  want += "]}";
  EXPECT_EQ(Json(s), want);
}

TEST(SensorJson, NoRecordsIsAnEmptyArray) {
  EXPECT_EQ(Json(models::Sensor{"T1", {}}), R"({"name":"T1","records":[]})");
}

TEST(SensorMapJson, EmptyMapIsAnEmptyObject) {
  EXPECT_EQ(Json(models::SensorMap{}), "{}");
}

TEST(SensorMapJson, MembersSortedByTheNamesBytes) {
  models::SensorMap sensors;
  for (const char* name : {"b", "\xc3\xa9", "T2", "A", "a", "T10", "z"}) {
    sensors[name] = models::Sensor{name, {}};
  }
  // Upper case before lower case, T10 before T2, and the byte 0xC3 after every ASCII byte (a signed
  // char comparison would put it first).
  EXPECT_EQ(Json(sensors), R"({"A":{"name":"A","records":[]},)"
                           R"("T10":{"name":"T10","records":[]},)"
                           R"("T2":{"name":"T2","records":[]},)"
                           R"("a":{"name":"a","records":[]},)"
                           R"("b":{"name":"b","records":[]},)"
                           R"("z":{"name":"z","records":[]},)"
                           "\"\xc3\xa9\":{\"name\":\"\xc3\xa9\",\"records\":[]}}");
}

TEST(SensorMapJson, NamesAreEscapedAlikeAsMemberAndAsName) {
  models::SensorMap sensors;
  sensors["T\"1"] = models::Sensor{"T\"1", {Reading("5", At(kTick, 0, 0))}};
  sensors["x\xb0<"] = models::Sensor{"x\xb0<", {}};
  EXPECT_EQ(Json(sensors),
            R"({"T\"1":{"name":"T\"1","records":[{"ID":0,"CreatedAt":"2024-03-05T12:03:07Z",)"
            R"("UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,"value":"5"}]},)"
            R"("x\ufffd\u003c":{"name":"x\ufffd\u003c","records":[]}})");
}

TEST(JsonFailure, YearOutsideRangeLeavesOutUntouched) {
  const std::string before = "already here";
  const models::Record ok = Reading("1", At(kTick, 0, 0));
  struct Case {
    const char* what;
    models::Record bad;
    const char* year;
  };
  models::Record deleted_late = ok;
  deleted_late.DeletedAt = At(kYear10000, 0, 0);
  models::Record updated_early = ok;
  updated_early.UpdatedAt = At(kYear0 - 1, 0, 0);
  const Case cases[] = {
      {"year 10000", Reading("1", At(kYear10000, 0, 0)), "10000"},
      {"year 10000 only in its own zone", Reading("1", At(kYear10000 - 1, 0, 3600)), "10000"},
      {"year -1", updated_early, "-1"},
      {"deletion time", deleted_late, "10000"},
  };
  for (const auto& c : cases) {
    models::Sensor sensor{"T1", {ok, c.bad}};
    models::SensorMap sensors{{"A", models::Sensor{"A", {ok}}}, {"T1", sensor}};

    std::string out = before;
    auto status = models::AppendJson(out, c.bad);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(out, before) << c.what;
    EXPECT_NE(status.error().message.find(std::string("year ") + c.year + " "), std::string::npos)
        << c.what << ": " << status.error().message;

    status = models::AppendJson(out, sensor);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(out, before) << c.what;

    status = models::AppendJson(out, sensors);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(out, before) << c.what;
  }
}

}  // namespace
