#include "db/data_storage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

models::Record Reading(const std::string& value) {
  models::Record r;
  r.Value = value;
  return r;
}

// The ring's slots from the newest on, "-" for an empty slot.
std::vector<std::string> Walk(const db::SensorRing& ring) {
  std::vector<std::string> seen;
  std::size_t slot = ring.Newest();
  for (std::size_t step = 0; step < db::kRingSize; ++step) {
    seen.push_back(ring.At(slot) ? ring.At(slot)->Value : "-");
    slot = db::SensorRing::Next(slot);
  }
  return seen;
}

class DataStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { db::ResetForTesting(); }
};

TEST_F(DataStorageTest, FreshRingHasOnlyEmptySlots) {
  db::WriteHold storage;
  storage->PutFreshRing("T1");
  const auto* ring = storage->Find("T1");
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(Walk(*ring), std::vector<std::string>(db::kRingSize, "-"));
}

TEST_F(DataStorageTest, ReadingsRunFromTheNewestAndTheOldestIsOverwritten) {
  db::WriteHold storage;
  storage->PutFreshRing("T1");
  for (int i = 1; i <= 3; ++i) storage->StoreReading("T1", Reading(std::to_string(i)));
  std::vector<std::string> want = {"3", "2", "1"};
  want.resize(db::kRingSize, "-");
  EXPECT_EQ(Walk(*storage->Find("T1")), want);

  for (int i = 4; i <= 21; ++i) storage->StoreReading("T1", Reading(std::to_string(i)));
  for (std::size_t k = 0; k < db::kRingSize; ++k) want[k] = std::to_string(21 - k);
  EXPECT_EQ(Walk(*storage->Find("T1")), want);  // reading 1 is gone
}

TEST_F(DataStorageTest, FreshRingReplacesTheOldOneAndItsReadings) {
  db::WriteHold storage;
  storage->PutFreshRing("T1");
  storage->StoreReading("T1", Reading("1"));
  storage->PutFreshRing("T1");
  EXPECT_EQ(Walk(*storage->Find("T1")), std::vector<std::string>(db::kRingSize, "-"));
  EXPECT_EQ(storage->AllRings().size(), 1u);
}

TEST_F(DataStorageTest, StoringUnderAnUnknownNameStartsAFreshRing) {
  db::WriteHold storage;
  storage->StoreReading("T9", Reading("1"));
  ASSERT_NE(storage->Find("T9"), nullptr);
  EXPECT_EQ(Walk(*storage->Find("T9"))[0], "1");
  EXPECT_EQ(Walk(*storage->Find("T9"))[1], "-");
}

TEST_F(DataStorageTest, NamesMatchByteForByte) {
  db::WriteHold storage;
  storage->PutFreshRing("T1");
  EXPECT_NE(storage->Find("T1"), nullptr);
  for (const char* other : {"t1", "T1 ", " T1", "T", "T10", ""}) {
    EXPECT_EQ(storage->Find(other), nullptr) << '"' << other << '"';
  }
}

TEST_F(DataStorageTest, NamesAreOrderedByUnsignedBytes) {
  db::WriteHold storage;
  for (const char* name : {"b", "\xc3\xa9", "A", "a", "T2", "T10"}) storage->PutFreshRing(name);
  std::vector<std::string> order;
  for (const auto& [name, ring] : storage->AllRings()) order.push_back(name);
  // A signed char comparison would put the byte 0xC3 first.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "T10", "T2", "a", "b", "\xc3\xa9"}));
}

TEST_F(DataStorageTest, EveryWriteAdvancesTheVersion) {
  std::uint64_t before = 0;
  {
    db::ReadHold storage;
    before = storage->Version();
  }
  {
    db::WriteHold storage;
    storage->PutFreshRing("T1");
    EXPECT_EQ(storage->Version(), before + 1);
    storage->StoreReading("T1", Reading("1"));
    EXPECT_EQ(storage->Version(), before + 2);
  }
  db::ReadHold storage;
  EXPECT_EQ(storage->Version(), before + 2);  // reading does not count
}

}  // namespace
