#include "models/sensors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "db/data_storage.hpp"

namespace {

constexpr std::int64_t kFirstStamp = 1709640187;  // 2024-03-05T12:03:07Z

models::Record Reading(int n) {
  models::Record r;
  r.CreatedAt = timefmt::TimePoint{kFirstStamp + n, n, 3600};
  r.Value = std::to_string(n);
  return r;
}

// Puts fresh rings under the names, then stores readings 1..count under each, one write hold per
// poll.
void Fill(const std::vector<std::string>& names, int count) {
  {
    db::WriteHold storage;
    for (const auto& name : names) storage->PutFreshRing(name);
  }
  for (int n = 1; n <= count; ++n) {
    db::WriteHold storage;
    for (const auto& name : names) storage->StoreReading(name, Reading(n));
  }
}

std::vector<std::string> Values(const models::Sensor& sensor) {
  std::vector<std::string> values;
  for (const auto& r : sensor.Records) values.push_back(r.Value);
  return values;
}

// "from", "from - 1", ... down to "to".
std::vector<std::string> Countdown(int from, int to) {
  std::vector<std::string> values;
  for (int n = from; n >= to; --n) values.push_back(std::to_string(n));
  return values;
}

class SensorsTest : public ::testing::Test {
 protected:
  void SetUp() override { db::ResetForTesting(); }
};

TEST_F(SensorsTest, EmptyStoreHasNoSensors) {
  EXPECT_TRUE(models::GetSensors(20).empty());
  for (const char* name : {"T1", "", "a = %s"}) {
    const auto sensor = models::GetSensor(name, 20);
    ASSERT_FALSE(sensor.ok());
    EXPECT_EQ(sensor.error().message, std::string("failed to find a sensor with name = ") + name);
  }
}

TEST_F(SensorsTest, FreshRingsReadAsEmptyLists) {
  Fill({"T1", "H", ""}, 0);
  const auto sensor = models::GetSensor("T1", 20);
  ASSERT_TRUE(sensor.ok());
  EXPECT_EQ(sensor->Name, "T1");
  EXPECT_TRUE(sensor->Records.empty());

  const auto sensors = models::GetSensors(20);
  ASSERT_EQ(sensors.size(), 3u);
  for (const auto& [name, s] : sensors) {
    EXPECT_EQ(s.Name, name);
    EXPECT_TRUE(s.Records.empty()) << name;
  }
}

TEST_F(SensorsTest, LimitPicksTheNewestReadingsNewestFirst) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    int readings;
    std::int64_t limit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {3, 20, Countdown(3, 1)},
      {3, 2, Countdown(3, 2)},
      {3, 1, {"3"}},
      {3, 0, {}},
      {3, -1, {}},
      {3, kMin, {}},
      {3, kMax, Countdown(3, 1)},
      {25, 20, Countdown(25, 6)},
      {25, 21, Countdown(25, 6)},
      {25, 2, Countdown(25, 24)},
      {25, 0, {}},
      {25, -20, {}},
      {25, kMax, Countdown(25, 6)},
      {20, 20, Countdown(20, 1)},
      {21, 20, Countdown(21, 2)},
  };
  for (const auto& c : cases) {
    db::ResetForTesting();
    Fill({"T1", "T2"}, c.readings);
    const auto sensor = models::GetSensor("T1", c.limit);
    ASSERT_TRUE(sensor.ok());
    EXPECT_EQ(Values(*sensor), c.want) << c.readings << " readings, limit " << c.limit;

    const auto sensors = models::GetSensors(c.limit);
    ASSERT_EQ(sensors.size(), 2u);
    for (const auto& [name, s] : sensors) {
      EXPECT_EQ(s.Name, name);
      EXPECT_EQ(Values(s), c.want) << name << ", " << c.readings << " readings, limit " << c.limit;
    }
  }
}

TEST_F(SensorsTest, RecordsAreCopiedWhole) {
  Fill({"T1"}, 2);
  const auto sensor = models::GetSensor("T1", 20);
  ASSERT_TRUE(sensor.ok());
  ASSERT_EQ(sensor->Records.size(), 2u);
  const models::Record want = Reading(2);
  const models::Record& got = sensor->Records[0];
  EXPECT_EQ(got.ID, want.ID);
  EXPECT_EQ(got.CreatedAt, want.CreatedAt);
  EXPECT_EQ(got.UpdatedAt, timefmt::TimePoint{});
  EXPECT_FALSE(got.DeletedAt.has_value());
  EXPECT_EQ(got.Value, "2");
}

TEST_F(SensorsTest, NamesMatchExactly) {
  Fill({"T1"}, 1);
  EXPECT_TRUE(models::GetSensor("T1", 20).ok());
  for (const char* other : {"t1", "T1 ", " T1", "T", "T10"}) {
    const auto sensor = models::GetSensor(other, 20);
    ASSERT_FALSE(sensor.ok()) << '"' << other << '"';
    EXPECT_EQ(sensor.error().message, std::string("failed to find a sensor with name = ") + other);
  }
}

TEST_F(SensorsTest, FreshRingEmptiesTheSensor) {
  Fill({"T1", "T2"}, 5);
  {
    db::WriteHold storage;
    storage->PutFreshRing("T1");
  }
  EXPECT_TRUE(models::GetSensor("T1", 20)->Records.empty());
  EXPECT_EQ(Values(*models::GetSensor("T2", 20)), Countdown(5, 1));
}

TEST_F(SensorsTest, CopiesStayAsTheyWereAfterLaterWrites) {
  Fill({"T1"}, 3);
  const auto sensor = models::GetSensor("T1", 20);
  const auto sensors = models::GetSensors(20);
  {
    db::WriteHold storage;
    for (int n = 4; n <= 30; ++n) storage->StoreReading("T1", Reading(n));
    storage->PutFreshRing("T2");
  }
  ASSERT_TRUE(sensor.ok());
  EXPECT_EQ(Values(*sensor), Countdown(3, 1));
  ASSERT_EQ(sensors.size(), 1u);
  EXPECT_EQ(Values(sensors.at("T1")), Countdown(3, 1));
  {
    db::WriteHold storage;
    storage->PutFreshRing("T1");
  }
  EXPECT_EQ(Values(*sensor), Countdown(3, 1));
}

// Readers copy while the writer stores one poll per write hold: every copy must show whole polls
// only, the same newest poll for every sensor, and no sensor half-made. Run under ThreadSanitizer
// too.
TEST_F(SensorsTest, ReadersSeeWholePollsWhileTheWriterStores) {
  const std::vector<std::string> names = {"T1", "T2", "H", "P", "T10", "x", "y", "z"};
  constexpr int kPolls = 300;
  constexpr int kReaders = 6;
  std::atomic<bool> writer_done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{
      0};  // finished GetSensors calls, so the writer can wait for readers to run

  // A sensor's readings must be n, n-1, ... with one poll's value and time in each.
  const auto check_run = [&](const models::Sensor& s, std::size_t limit) {
    if (s.Records.size() > limit) return false;
    for (std::size_t k = 0; k < s.Records.size(); ++k) {
      const models::Record want = Reading(std::stoi(s.Records[0].Value) - static_cast<int>(k));
      if (s.Records[k].Value != want.Value || s.Records[k].CreatedAt != want.CreatedAt)
        return false;
    }
    return true;
  };

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      int rounds = 0;
      while (!writer_done.load() || rounds < 20) {
        ++rounds;
        const auto sensors = models::GetSensors(20);
        if (!sensors.empty()) {
          bool whole = sensors.size() == names.size();
          const std::size_t depth = sensors.begin()->second.Records.size();
          const std::string newest = depth ? sensors.begin()->second.Records[0].Value : "";
          for (const auto& [name, s] : sensors) {
            whole = whole && s.Name == name && s.Records.size() == depth && check_run(s, 20) &&
                    (depth == 0 || s.Records[0].Value == newest);
          }
          if (!whole) ++failures;
        }
        ++reads;
        const auto& name = names[(rounds + r) % names.size()];
        const auto sensor = models::GetSensor(name, 5);
        if (sensor.ok() && (sensor->Name != name || !check_run(*sensor, 5))) ++failures;
      }
    });
  }
  // The writer stores the next poll only after some reader has read since the last one, so reads
  // and writes interleave however the threads are scheduled.
  std::atomic<int> stalled_at{0};  // the poll no reader got past in time, or 0
  std::thread writer([&] {
    const auto wait_for_a_read = [&] {
      const int seen = reads.load();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (reads.load() == seen) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
      }
      return true;
    };
    {
      db::WriteHold storage;
      for (const auto& name : names) storage->PutFreshRing(name);
    }
    for (int n = 1; n <= kPolls; ++n) {
      // Readers that stall fail the test now, not after every poll has waited out its deadline;
      // the next write hold still runs, so readers lost in a missed wake-up are woken and end.
      const bool read = wait_for_a_read();
      if (!read) stalled_at.store(n);
      db::WriteHold storage;
      for (const auto& name : names) storage->StoreReading(name, Reading(n));
      if (!read) break;
    }
    writer_done.store(true);
  });
  writer.join();
  for (auto& t : readers) t.join();

  ASSERT_EQ(stalled_at.load(), 0) << "no reader finished a read for 20 s before that poll";
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Values(*models::GetSensor("z", 20)), Countdown(kPolls, kPolls - 19));
}

}  // namespace
