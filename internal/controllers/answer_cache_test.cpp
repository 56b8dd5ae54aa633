#include "controllers/answer_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "db/data_storage.hpp"
#include "models/json.hpp"
#include "models/sensors.hpp"

namespace controllers {
namespace {

models::Record Reading(int n) {
  models::Record r;
  r.ID = static_cast<std::uint64_t>(n);
  r.CreatedAt = timefmt::TimePoint{1700000000 + n, n * 1000, 3600};
  r.Value = std::to_string(n) + ".5";
  return r;
}

// One poll: a reading for every name, under one write hold.
void Poll(const std::vector<std::string>& names, int n) {
  db::WriteHold store;
  for (const auto& name : names) store->StoreReading(name, Reading(n));
}

std::string FreshAll(std::int64_t limit) {
  std::string out;
  EXPECT_TRUE(models::AppendJson(out, models::GetSensors(limit)).ok());
  return out;
}

// The fresh encoding of one sensor, or "" when the store does not hold it.
std::string FreshOne(const std::string& name, std::int64_t limit) {
  const auto sensor = models::GetSensor(name, limit);
  std::string out;
  if (sensor) {
    EXPECT_TRUE(models::AppendJson(out, *sensor).ok());
  }
  return out;
}

std::string Text(const error::Result<Body>& body) {
  EXPECT_TRUE(body.ok());
  return body.ok() && *body ? **body : std::string();
}

class AnswerCacheStore : public ::testing::Test {
 protected:
  void SetUp() override { db::ResetForTesting(); }
  void TearDown() override { db::ResetForTesting(); }
};

TEST_F(AnswerCacheStore, EveryAnswerIsTheFreshEncodingAcrossWrites) {
  const std::vector<std::int64_t> limits = {0, 1, 5, 19, 20, 21, 1000, -1};
  const std::vector<std::string> names = {"T1", "T2", "T3", "t1"};
  // Each step changes the store; the answers must follow every change at once.
  const std::vector<std::function<void()>> writes = {
      [] {},
      [] {
        db::WriteHold s;
        s->PutFreshRing("T1");
        s->PutFreshRing("T2");
      },
      [] {
        Poll({"T1", "T2"}, 1);
      },
      [] {
        Poll({"T1", "T2"}, 2);
      },
      [] {
        for (int n = 3; n <= 26; ++n) Poll({"T1", "T2"}, n);
      },
      [] {
        db::WriteHold s;
        s->PutFreshRing("T2");  // empties T2
      },
      [] {
        Poll({"T1", "T2", "T3"}, 27);
      },  // T3 appears
  };
  for (std::size_t step = 0; step < writes.size(); ++step) {
    writes[step]();
    for (int pass = 0; pass < 2; ++pass) {  // the first pass fills the cache, the second reads it
      for (const std::int64_t limit : limits) {
        const std::int64_t read_as = limit < 0 ? 20 : limit;  // as getLimit hands it over
        EXPECT_EQ(Text(SensorsBody(read_as)), FreshAll(read_as)) << step << " " << limit;
        for (const auto& name : names)
          EXPECT_EQ(Text(SensorBody(name, read_as)), FreshOne(name, read_as))
              << step << " " << name << " " << limit;
      }
    }
  }
}

TEST_F(AnswerCacheStore, LimitsAboveTheRingReadAsTheRing) {
  {
    db::WriteHold s;
    s->PutFreshRing("T1");
  }
  for (int n = 1; n <= 25; ++n) Poll({"T1"}, n);
  for (const std::int64_t limit : {21, 40, 1 << 30}) {
    EXPECT_EQ(FreshOne("T1", limit), FreshOne("T1", 20)) << limit;
    EXPECT_EQ(FreshAll(limit), FreshAll(20)) << limit;
  }
  EXPECT_EQ(DistinctLimit(0), 0);
  EXPECT_EQ(DistinctLimit(7), 7);
  EXPECT_EQ(DistinctLimit(21), 20);
  EXPECT_EQ(DistinctLimit(INT64_MAX), 20);
}

TEST_F(AnswerCacheStore, NameThatGoesAwayIsNotFoundAgain) {
  {
    db::WriteHold s;
    s->PutFreshRing("T1");
  }
  Poll({"T1"}, 1);
  ASSERT_NE(Text(SensorBody("T1", 5)), "");
  db::ResetForTesting();  // the only way a name leaves the store
  const auto gone = SensorBody("T1", 5);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, nullptr);
  EXPECT_EQ(Text(SensorsBody(5)), "{}");
}

TEST_F(AnswerCacheStore, HoldsAtMostItsBoundOfAnswers) {
  std::vector<std::string> names;
  {
    db::WriteHold s;
    for (int i = 0; i < 10; ++i) {
      names.push_back("S" + std::to_string(i));
      s->PutFreshRing(names.back());
    }
  }
  Poll(names, 1);
  for (std::int64_t limit = 0; limit <= 25; ++limit) {
    EXPECT_EQ(Text(SensorsBody(limit)), FreshAll(limit));
    for (const auto& name : names) EXPECT_EQ(Text(SensorBody(name, limit)), FreshOne(name, limit));
    EXPECT_LE(ThreadAnswerCache().Size(), kCachedAnswers);
  }
  EXPECT_EQ(ThreadAnswerCache().Size(), kCachedAnswers);
}

TEST(AnswerCache, KeepsOnlyTheNewestVersion) {
  AnswerCache cache;
  const AnswerKey all{true, {}, 20};
  const AnswerKey t1{false, "T1", 20};
  cache.Put(5, all, std::make_shared<std::string>("five"));
  cache.Put(5, t1, std::make_shared<std::string>("t1 five"));
  EXPECT_EQ(*cache.Find(5, all), "five");
  EXPECT_EQ(*cache.Find(5, t1), "t1 five");
  EXPECT_EQ(cache.Find(5, AnswerKey{false, "T1", 19}), nullptr);
  EXPECT_EQ(cache.Find(5, AnswerKey{false, "T2", 20}), nullptr);
  EXPECT_EQ(cache.Find(6, all), nullptr);
  cache.Put(4, all, std::make_shared<std::string>("four"));  // older: not kept
  EXPECT_EQ(cache.Find(4, all), nullptr);
  EXPECT_EQ(*cache.Find(5, all), "five");
  cache.Put(6, all, std::make_shared<std::string>("six"));  // newer: the old answers go
  EXPECT_EQ(cache.Find(5, t1), nullptr);
  EXPECT_EQ(*cache.Find(6, all), "six");
  EXPECT_EQ(cache.Size(), 1u);
}

// Readers on several threads while the one writer polls: every answer a reader gets is exactly the
// fresh encoding of a state the store was in after a whole poll.
TEST_F(AnswerCacheStore, ConcurrentReadersGetOnlyWholePolls) {
  const std::vector<std::string> names = {"T1", "T2", "T3"};
  constexpr int kPolls = 150;
  constexpr int kReaders = 3;
  {
    db::WriteHold s;
    for (const auto& name : names) s->PutFreshRing(name);
  }
  std::set<std::string> states = {FreshAll(20), FreshOne("T1", 5)};
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::vector<std::set<std::string>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      while (!done.load()) {
        seen[r].insert(Text(SensorsBody(20)));
        seen[r].insert(Text(SensorBody("T1", 5)));
        reads.fetch_add(1);
      }
    });
  for (int n = 1; n <= kPolls; ++n) {
    // Each poll waits for a read after the one before, so reads and writes interleave.
    const long before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    Poll(names, n);
    states.insert(FreshAll(20));  // the writer is alone: the store stays as this poll left it
    states.insert(FreshOne("T1", 5));
  }
  done = true;
  for (auto& t : readers) t.join();
  std::size_t answers = 0;
  for (const auto& s : seen) {
    answers += s.size();
    for (const auto& body : s) EXPECT_TRUE(states.count(body)) << body.substr(0, 200);
  }
  EXPECT_GT(answers, 2u * kReaders);  // the readers did read
}

}  // namespace
}  // namespace controllers
