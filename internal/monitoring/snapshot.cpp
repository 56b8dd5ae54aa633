#include "monitoring/snapshot.hpp"

#include <chrono>

#include "db/data_storage.hpp"

#ifndef TAVRIX_VERSION
#error "TAVRIX_VERSION must name the version being built"
#endif

namespace monitoring {
namespace {

bool Later(const timefmt::TimePoint& a, const timefmt::TimePoint& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

}  // namespace

std::vector<NewestReading> CopyNewestReadings(const db::DataStorage& storage) {
  std::vector<NewestReading> sensors;
  sensors.reserve(storage.AllRings().size());
  for (const auto& [name, ring] : storage.AllRings()) {
    NewestReading reading{name, std::nullopt, {}};
    if (const auto& newest = ring.At(ring.Newest())) {
      reading.value = newest->Value;
      reading.created_at = newest->CreatedAt;
    }
    sensors.push_back(std::move(reading));
  }
  return sensors;
}

Snapshot TakeSnapshot() {
  Snapshot s;
  {
    const db::ReadHold storage;
    s.sensors = CopyNewestReadings(*storage);
  }

  // The state first: the counts read after it are at least those it was set after.
  const DeviceCounters& device = Device();
  s.device = device.State();
  s.value_requests = device.ValueRequests();
  s.answers_stored = device.AnswersStored();
  s.silent_periods = device.SilentPeriods();
  s.wrong_field_counts = device.WrongFieldCounts();

  const HttpCounters& http = Http();
  for (int status = kFirstStatus; status < kStatusEnd; ++status)
    if (const std::uint64_t count = http.Answers(status))
      s.http_answers.emplace_back(status, count);

  const auto since_epoch = ProcessStart().time_since_epoch();
  s.start_time_seconds = std::chrono::duration<double>(since_epoch).count();
  s.version = TAVRIX_VERSION;
  return s;
}

std::optional<timefmt::TimePoint> NewestReadingTime() {
  std::optional<timefmt::TimePoint> newest;
  const db::ReadHold storage;
  for (const auto& [name, ring] : storage->AllRings()) {
    const auto& slot = ring.At(ring.Newest());
    if (slot && (!newest || Later(slot->CreatedAt, *newest))) newest = slot->CreatedAt;
  }
  return newest;
}

}  // namespace monitoring
