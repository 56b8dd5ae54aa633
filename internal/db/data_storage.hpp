#pragma once
// The sensor store: one DataStorage per process, a map from sensor name to that sensor's ring,
// reached only through Lock (write hold) and RLock (read hold), released with Unlock and RUnlock.
// Names are compared byte for byte, never trimmed, and never removed once put.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "db/rw_lock.hpp"
#include "db/sensor_ring.hpp"
#include "models/record.hpp"

namespace db {

class DataStorage;

// Takes the write hold and returns the store, open for changes.
DataStorage& Lock();
// Takes a read hold and returns the store, open for reading.
DataStorage& RLock();
// The store's version (DataStorage::Version) read without a hold. Something built under a hold at
// this version shows the store as a copy made now would show it, or as it was a moment before a
// write that is still going on.
std::uint64_t CurrentVersion();

class DataStorage {
 public:
  // Ordered by the names' bytes (char_traits<char> compares as unsigned char), so a listing in map
  // order is already in the order of the JSON form; std::less<> allows lookup by string_view.
  using Rings = std::map<std::string, SensorRing, std::less<>>;

  DataStorage(const DataStorage&) = delete;
  DataStorage& operator=(const DataStorage&) = delete;

  void Unlock();   // releases the write hold
  void RUnlock();  // releases one read hold

  // Writes, under the write hold only.
  // A new ring of kRingSize empty slots under the name, replacing any old one and its readings.
  void PutFreshRing(const std::string& name);
  // Stores the reading as the name's newest. A name without a ring gets a fresh one first, so the
  // ring invariants hold even for a caller that skipped PutFreshRing.
  void StoreReading(const std::string& name, models::Record record);

  // Reads, under a read or write hold.
  const SensorRing* Find(std::string_view name) const;  // nullptr when the name is not in the store
  const Rings& AllRings() const { return rings_; }

  // Incremented by every write; a reader may cache what it built from the store per version. Safe
  // to read with or without a hold (without one it may be stale by the time it is used).
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  friend DataStorage& Lock();
  friend DataStorage& RLock();
  friend std::uint64_t CurrentVersion();
  friend void ResetForTesting();
  DataStorage() = default;
  static DataStorage& Instance();
  void Changed() { version_.fetch_add(1, std::memory_order_release); }

  WriterPreferringLock lock_;  // the store lock: guards rings_ and everything in every ring
  Rings rings_;
  std::atomic<std::uint64_t> version_{0};  // changed only under the write hold
};

// Empties the store under the write hold, for tests that need to start from nothing.
void ResetForTesting();

// Scoped holds for readers and writers that must release on every way out, exceptions included.
class ReadHold {
 public:
  ReadHold() : storage_(RLock()) {}
  ~ReadHold() { storage_.RUnlock(); }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;
  const DataStorage& operator*() const { return storage_; }
  const DataStorage* operator->() const { return &storage_; }

 private:
  DataStorage& storage_;
};

class WriteHold {
 public:
  WriteHold() : storage_(Lock()) {}
  ~WriteHold() { storage_.Unlock(); }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;
  DataStorage& operator*() const { return storage_; }
  DataStorage* operator->() const { return &storage_; }

 private:
  DataStorage& storage_;
};

}  // namespace db
