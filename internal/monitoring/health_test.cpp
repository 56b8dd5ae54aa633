#include "monitoring/health.hpp"

#include <gtest/gtest.h>

namespace monitoring {
namespace {

struct HealthCase {
  std::string what;
  DeviceState state;
  std::optional<timefmt::TimePoint> newest;
  int status;
  std::string body;
};

TEST(Health, StatusAndBody) {
  const timefmt::TimePoint now{1700000010, 0, 3600};
  const timefmt::TimePoint newest{1700000007, 750000000, 3600};
  const HealthCase cases[] = {
      {"before the first answer", DeviceState::kStarting, std::nullopt, 503,
       R"({"state":"starting","newest_reading":null,"seconds_since_newest_reading":null})"},
      {"answered, no reading yet", DeviceState::kAnswering, std::nullopt, 200,
       R"({"state":"answering","newest_reading":null,"seconds_since_newest_reading":null})"},
      {"answering", DeviceState::kAnswering, newest, 200,
       R"({"state":"answering","newest_reading":"2023-11-14T23:13:27.75+01:00",)"
       R"("seconds_since_newest_reading":2.25})"},
      {"silent", DeviceState::kSilent, newest, 503,
       R"({"state":"silent","newest_reading":"2023-11-14T23:13:27.75+01:00",)"
       R"("seconds_since_newest_reading":2.25})"},
      {"age to the millisecond", DeviceState::kAnswering, timefmt::TimePoint{1700000009, 999999, 0},
       200,
       R"({"state":"answering","newest_reading":"2023-11-14T22:13:29.000999999Z",)"
       R"("seconds_since_newest_reading":0.999})"},
      {"same instant", DeviceState::kAnswering, now, 200,
       R"({"state":"answering","newest_reading":"2023-11-14T23:13:30+01:00",)"
       R"("seconds_since_newest_reading":0})"},
  };
  for (const HealthCase& c : cases) {
    const HealthAnswer answer = Health(c.state, c.newest, now);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
  }
}

}  // namespace
}  // namespace monitoring
