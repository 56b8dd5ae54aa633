#include "db/data_storage.hpp"

#include <utility>

namespace db {

// Made on first use and never destroyed: the request engine may still hold the store while the
// process ends, so the store must outlive every static destructor.
DataStorage& DataStorage::Instance() {
  static DataStorage* const storage = new DataStorage();
  return *storage;
}

namespace {
// Makes the empty store, with its lock free, before the program's entry runs.
[[maybe_unused]] const bool kMadeBeforeMain = [] {
  Lock().Unlock();
  return true;
}();
}  // namespace

DataStorage& Lock() {
  DataStorage& storage = DataStorage::Instance();
  storage.lock_.lock();
  return storage;
}

DataStorage& RLock() {
  DataStorage& storage = DataStorage::Instance();
  storage.lock_.lock_shared();
  return storage;
}

std::uint64_t CurrentVersion() {
  return DataStorage::Instance().Version();
}

void DataStorage::Unlock() {
  lock_.unlock();
}

void DataStorage::RUnlock() {
  lock_.unlock_shared();
}

void DataStorage::PutFreshRing(const std::string& name) {
  rings_.insert_or_assign(name, SensorRing{});
  Changed();
}

void DataStorage::StoreReading(const std::string& name, models::Record record) {
  auto found = rings_.find(name);
  if (found == rings_.end()) found = rings_.emplace(name, SensorRing{}).first;
  found->second.Store(std::move(record));
  Changed();
}

const SensorRing* DataStorage::Find(std::string_view name) const {
  const auto found = rings_.find(name);
  return found == rings_.end() ? nullptr : &found->second;
}

void ResetForTesting() {
  WriteHold storage;
  storage->rings_.clear();
  storage->Changed();
}

}  // namespace db
