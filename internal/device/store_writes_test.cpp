#include <gtest/gtest.h>

#include "db/data_storage.hpp"
#include "device/engine.hpp"
#include "monitoring/counters.hpp"
#include "support/fake_port.hpp"

namespace device {
namespace {

using namespace device::testing;

timefmt::TimePoint at(std::int64_t seconds) {
  timefmt::TimePoint t;
  t.seconds = seconds;
  t.offset_seconds = 7200;
  return t;
}

// The readings of `name`, newest first, as (value, stamp).
std::vector<std::pair<std::string, std::int64_t>> readings(const std::string& name) {
  db::DataStorage& storage = db::RLock();
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (const db::SensorRing* ring = storage.Find(name)) {
    std::size_t slot = ring->Newest();
    for (std::size_t i = 0; i < db::kRingSize; ++i, slot = db::SensorRing::Next(slot)) {
      if (const auto& record = ring->At(slot)) {
        EXPECT_EQ(record->ID, 0u);
        EXPECT_TRUE(record->UpdatedAt.IsZero());
        EXPECT_FALSE(record->DeletedAt.has_value());
        out.emplace_back(record->Value, record->CreatedAt.seconds);
      }
    }
  }
  storage.RUnlock();
  return out;
}

class StoreWritesTest : public ::testing::Test {
 protected:
  StoreWritesTest() { db::ResetForTesting(); }
  ~StoreWritesTest() override { db::ResetForTesting(); }
  LogCapture log;
};

TEST_F(StoreWritesTest, EachValueBecomesTheNewestReadingOfTheNameAtItsPosition) {
  const std::vector<std::string> names{"T1", "T2"};
  putFreshRings(names);
  EXPECT_TRUE(readings("T1").empty());
  const std::uint64_t stored_before = monitoring::Device().AnswersStored();
  addSensorValuesToStorage(names, {"21.5", "48"}, at(100));
  addSensorValuesToStorage(names, {"21.6", "49"}, at(105));
  EXPECT_EQ(monitoring::Device().AnswersStored() - stored_before, 2u);
  EXPECT_EQ(readings("T1"),
            (std::vector<std::pair<std::string, std::int64_t>>{{"21.6", 105}, {"21.5", 100}}));
  EXPECT_EQ(readings("T2"),
            (std::vector<std::pair<std::string, std::int64_t>>{{"49", 105}, {"48", 100}}));
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(StoreWritesTest, WrongCountStoresNothingAndIsLogged) {
  const std::vector<std::string> names{"A", "B"};
  putFreshRings(names);
  const std::uint64_t stored_before = monitoring::Device().AnswersStored();
  const std::uint64_t wrong_before = monitoring::Device().WrongFieldCounts();
  addSensorValuesToStorage(names, {"1", "2", "3"}, at(1));
  addSensorValuesToStorage(names, {""}, at(2));
  EXPECT_EQ(monitoring::Device().AnswersStored(), stored_before);
  EXPECT_EQ(monitoring::Device().WrongFieldCounts() - wrong_before, 2u);
  EXPECT_TRUE(readings("A").empty());
  EXPECT_TRUE(readings("B").empty());
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"Wrong number of values is received!",
                                                     "Wrong number of values is received!"}));
}

TEST_F(StoreWritesTest, DuplicateNameGetsOneRingAndTheLaterValueIsNewest) {
  const std::vector<std::string> names{"T", "T"};
  putFreshRings(names);
  addSensorValuesToStorage(names, {"first", "second"}, at(7));
  EXPECT_EQ(readings("T"),
            (std::vector<std::pair<std::string, std::int64_t>>{{"second", 7}, {"first", 7}}));
}

TEST_F(StoreWritesTest, FreshRingsReplaceOldReadingsAndTheRingKeepsTheNewest20) {
  const std::vector<std::string> names{"S"};
  putFreshRings(names);
  for (int i = 1; i <= 25; ++i) addSensorValuesToStorage(names, {std::to_string(i)}, at(i));
  const auto kept = readings("S");
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().first, "25");
  EXPECT_EQ(kept.back().first, "6");
  putFreshRings(names);
  EXPECT_TRUE(readings("S").empty());
}

}  // namespace
}  // namespace device
