#include "monitoring/routes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "db/data_storage.hpp"
#include "monitoring/counters.hpp"
#include "web/failure_guard.hpp"

namespace monitoring {
namespace {

web::Request Get(std::string target) {
  web::Request r;
  r.method = "GET";
  r.target = std::move(target);
  return r;
}

void Store(const std::string& name, const std::vector<std::string>& values,
           std::int64_t first_second = 1700000000) {
  db::WriteHold store;
  store->PutFreshRing(name);
  for (std::size_t i = 0; i < values.size(); ++i) {
    models::Record r;
    r.CreatedAt = timefmt::TimePoint{first_second + static_cast<std::int64_t>(i), 0, 0};
    r.Value = values[i];
    store->StoreReading(name, r);
  }
}

// The monitoring routes behind the answer counter and a failure guard whose reports are dropped.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ResetForTesting();
    engine_.Use(CountAnswers());
    engine_.Use(web::FailureGuard({[](std::string_view) {}}));
    Router(engine_);
    engine_.GET("/fails", [](web::Context&) { throw std::runtime_error("handler failure"); });
  }
  void TearDown() override { db::ResetForTesting(); }

  web::RecordedAnswer Ask(std::string target) {
    return engine_.Handle(Get(std::move(target)), "127.0.0.1:40000");
  }

  web::Engine engine_;
};

TEST_F(Routes, MetricsShowTheStoresNewestReadings) {
  Store("T1", {"20,0", "21,5"});
  Store("Status", {"OK"});
  Store("Empty", {});
  const auto a = Ask("/metrics");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(a.body.find("\ntavrix_sensor_value{sensor=\"T1\"} 21.5\n"), std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("\ntavrix_sensor_last_reading_timestamp_seconds{sensor=\"T1\"} "
                        "1700000001\n"),
            std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("{sensor=\"Status\"} 1700000000\n"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("tavrix_sensor_value{sensor=\"Status\"}"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"Empty\""), std::string::npos) << a.body;
}

TEST_F(Routes, AnswersAreCountedByTheirFinalStatus) {
  const std::pair<int, std::uint64_t> before[] = {
      {200, Http().Answers(200)}, {404, Http().Answers(404)}, {500, Http().Answers(500)}};
  Ask("/metrics");
  Ask("/metrics");
  Ask("/nowhere");
  Ask("/fails");  // the failure guard turns it into 500 after the handler ran
  const std::pair<int, std::uint64_t> added[] = {{200, 2}, {404, 1}, {500, 1}};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Http().Answers(added[i].first) - before[i].second, added[i].second) << added[i].first;
  // The scrape shows what was counted before it.
  const std::string body = Ask("/metrics").body;
  EXPECT_NE(body.find("tavrix_http_requests_total{code=\"500\"} " +
                      std::to_string(Http().Answers(500)) + "\n"),
            std::string::npos)
      << body;
}

TEST_F(Routes, HealthFollowsTheDevice) {
  Store("T1", {"1", "2"}, 1700000000);
  Store("T2", {"1"}, 1700000005);  // the newest reading of all, though T2 has fewer
  Device().Answered();
  auto a = Ask("/healthz");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(
      a.body.starts_with(R"({"state":"answering","newest_reading":"2023-11-14T22:13:25Z",)"))
      << a.body;

  Device().Unanswered();
  a = Ask("/healthz");
  EXPECT_EQ(a.status, 503);
  EXPECT_TRUE(a.body.starts_with(R"({"state":"silent","newest_reading":"2023-11-14T22:13:25Z",)"))
      << a.body;
  EXPECT_NE(Ask("/metrics").body.find("\ntavrix_device_answered 0\n"), std::string::npos);

  Device().Answered();
  EXPECT_EQ(Ask("/healthz").status, 200);
  EXPECT_NE(Ask("/metrics").body.find("\ntavrix_device_answered 1\n"), std::string::npos);
}

}  // namespace
}  // namespace monitoring
