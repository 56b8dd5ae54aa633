#include "models/sensors.hpp"

#include <string>

#include "utils/min.hpp"

namespace models {

Sensor CopySensor(std::string_view name, const db::SensorRing& ring, std::int64_t limit) {
  Sensor sensor;
  sensor.Name = name;
  // Room for a whole ring up front: one allocation, and the list never grows during the walk.
  sensor.Records.reserve(db::kRingSize);
  const std::int64_t steps = utils::Min(static_cast<std::int64_t>(db::kRingSize), limit);
  std::size_t slot = ring.Newest();
  for (std::int64_t step = 0; step < steps; ++step) {
    if (const auto& held = ring.At(slot)) sensor.Records.push_back(*held);
    slot = db::SensorRing::Next(slot);
  }
  return sensor;
}

SensorMap CopySensors(const db::DataStorage& storage, std::int64_t limit) {
  SensorMap sensors;
  // The store's map has the same byte order, so every insertion goes at the end.
  for (const auto& [name, ring] : storage.AllRings()) {
    sensors.emplace_hint(sensors.end(), name, CopySensor(name, ring, limit));
  }
  return sensors;
}

error::Result<Sensor> GetSensor(std::string_view name, std::int64_t limit, std::uint64_t* version) {
  db::ReadHold storage;
  if (version != nullptr) *version = storage->Version();
  const db::SensorRing* ring = storage->Find(name);
  if (ring == nullptr) {
    return error::Error{"failed to find a sensor with name = " + std::string(name)};
  }
  return CopySensor(name, *ring, limit);
}

SensorMap GetSensors(std::int64_t limit, std::uint64_t* version) {
  db::ReadHold storage;
  if (version != nullptr) *version = storage->Version();
  return CopySensors(*storage, limit);
}

}  // namespace models
