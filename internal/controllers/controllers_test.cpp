#include "controllers/controllers.hpp"

#include <gtest/gtest.h>

#include "db/data_storage.hpp"
#include "models/json.hpp"
#include "models/sensors.hpp"
#include "web/failure_guard.hpp"

namespace controllers {
namespace {

web::Request Get(std::string target) {
  web::Request r;
  r.method = "GET";
  r.target = std::move(target);
  return r;
}

models::Record Reading(std::uint64_t id, std::string value) {
  models::Record r;
  r.ID = id;
  r.CreatedAt = timefmt::TimePoint{1700000000 + static_cast<std::int64_t>(id), 0, 3600};
  r.Value = std::move(value);
  return r;
}

class SensorRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ResetForTesting();
    engine_.Use(web::FailureGuard({[this](std::string_view r) { reports_.emplace_back(r); }}));
    Router(engine_);
    engine_.GET("/limit", [](web::Context& c) { c.Write(std::to_string(getLimit(c))); });
  }
  void TearDown() override { db::ResetForTesting(); }

  static void Store(const std::string& name, int readings) {
    db::WriteHold store;
    store->PutFreshRing(name);
    for (int i = 1; i <= readings; ++i)
      store->StoreReading(name, Reading(static_cast<std::uint64_t>(i), std::to_string(i) + ".5"));
  }

  web::RecordedAnswer Answer(std::string target) {
    return engine_.Handle(Get(std::move(target)), "127.0.0.1:1");
  }

  web::Engine engine_;
  std::vector<std::string> reports_;
};

TEST_F(SensorRoutes, LimitReadsTheFirstValueAsASigned64BitDecimal) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "20"},
      {"?limit=abc", "20"},
      {"?limit=-1", "20"},
      {"?limit=", "20"},
      {"?limit", "20"},
      {"?limit=%205", "20"},
      {"?limit=5%20", "20"},
      {"?limit=0", "0"},
      {"?limit=-0", "0"},
      {"?limit=+5", "20"},  // a raw "+" is a blank: " 5"
      {"?limit=%2B5", "5"},
      {"?limit=05", "5"},
      {"?limit=3&limit=7", "3"},
      {"?x=1&limit=7", "7"},
      {"?LIMIT=7", "20"},
      {"?limit=1_0", "20"},
      {"?limit=0x10", "20"},
      {"?limit=%2B", "20"},
      {"?limit=+-5", "20"},
      {"?limit=9223372036854775807", "9223372036854775807"},
      {"?limit=9223372036854775808", "20"},
      {"?limit=-9223372036854775808", "20"},
      {"?limit=99999999999999999999999", "20"},
      {"?limit=5;x=1", "20"},  // the pair holding ";" is dropped
      {"?x=1;y&limit=4", "4"},
      {"?limit=%zz&limit=6", "6"},  // a pair that cannot be decoded is dropped
  };
  for (const auto& [query, limit] : cases) EXPECT_EQ(Answer("/limit" + query).body, limit) << query;
}

TEST_F(SensorRoutes, EmptyStoreGivesAnEmptyJsonObject) {
  const auto a = Answer("/sensors");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.body, "{}");
}

TEST_F(SensorRoutes, AllSensorsAreTheJsonMapOfTheStoreWithTheLimit) {
  Store("T2", 3);
  Store("T1", 25);
  for (const std::int64_t limit : {20, 2, 0}) {
    std::string expected;
    ASSERT_TRUE(models::AppendJson(expected, models::GetSensors(limit)).ok());
    EXPECT_EQ(Answer("/sensors?limit=" + std::to_string(limit)).body, expected) << limit;
  }
  std::string expected;
  ASSERT_TRUE(models::AppendJson(expected, models::GetSensors(20)).ok());
  EXPECT_EQ(Answer("/sensors?limit=-3").body, expected);
  EXPECT_EQ(Answer("/sensors").body.find("{\"T1\":"), 0u);
}

TEST_F(SensorRoutes, OneSensorByExactName) {
  Store("T1", 3);
  Store("T 1", 1);
  const auto a = Answer("/sensors/T1?limit=2");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  std::string expected;
  ASSERT_TRUE(models::AppendJson(expected, *models::GetSensor("T1", 2)).ok());
  EXPECT_EQ(a.body, expected);
  EXPECT_EQ(Answer("/sensors/T%201").status, 200);
  EXPECT_NE(Answer("/sensors/T%201").body.find("\"name\":\"T 1\""), std::string::npos);
}

TEST_F(SensorRoutes, UnknownNameIs404Null) {
  Store("T1", 1);
  for (const std::string target : {
           "/sensors/T2", "/sensors/%20T1", "/sensors/T1%20", "/sensors/t1", "/sensors/%C2%A0x",
           // Not UTF-8, so not white space, even where the bits spell a blank.
           "/sensors/%E0%80%A0",        // overlong U+0020 in three bytes
           "/sensors/%20%E0%80%A0%20",  // the same between blanks
           "/sensors/%C0%A0",           // overlong U+0020 in two bytes
           "/sensors/%F0%80%80%A0",     // overlong U+0020 in four bytes
           "/sensors/%E0%82%85",        // overlong U+0085
           "/sensors/%ED%A0%80",        // surrogate
           "/sensors/%F4%90%80%A0",     // beyond U+10FFFF
           "/sensors/%E3%80",           // cut short
       }) {
    const auto a = Answer(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "null") << target;
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8") << target;
  }
}

TEST_F(SensorRoutes, BlankNameIs400WithAJsonString) {
  Store(" ", 1);  // even when stored: a blank name is refused before the store is asked
  for (const std::string target : {"/sensors/%20", "/sensors/%20%20", "/sensors/%09%0A%0D",
                                   "/sensors/%E3%80%80", "/sensors/%C2%A0%E2%80%A8"}) {
    const auto a = Answer(target);
    EXPECT_EQ(a.status, 400) << target;
    EXPECT_EQ(a.body, "\"The name param is empty\"") << target;
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(SensorRoutes, EncodingFailureIs500WithEmptyBodyAndTheContentTypeStays) {
  {
    db::WriteHold store;
    store->PutFreshRing("T9");
    auto r = Reading(1, "1");
    r.CreatedAt.seconds = 253402300800;  // year 10000: no JSON form
    store->StoreReading("T9", r);
  }
  for (const std::string target : {"/sensors/T9", "/sensors"}) {
    const auto a = Answer(target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.body, "") << target;
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(reports_.size(), 2u);
}

}  // namespace
}  // namespace controllers
