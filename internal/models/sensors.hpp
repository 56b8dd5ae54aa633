#pragma once
// The store's two read operations: copies of one sensor's or every sensor's newest readings, made
// under one read hold of the store lock. Nothing handed out refers into the store.

#include <cstdint>
#include <string_view>

#include "db/data_storage.hpp"
#include "error/error.hpp"
#include "models/record.hpp"

namespace models {

// The sensor's newest min(limit, readings held) Records, newest first; a limit of 0 or below gives
// an empty list. Fails with "failed to find a sensor with name = <name>" when the name is not
// stored. With `version`, the store's version that the copy shows goes there (read under the same
// hold, also when the name is not found).
error::Result<Sensor> GetSensor(std::string_view name, std::int64_t limit,
                                std::uint64_t* version = nullptr);

// Every stored sensor, each as GetSensor would give it, all as of one moment between two writes.
SensorMap GetSensors(std::int64_t limit, std::uint64_t* version = nullptr);

// The copies the two operations make, for a caller that already holds the store (read or write
// hold): walks Min(ring size, limit) slots from the newest, an empty slot using up a step too.
Sensor CopySensor(std::string_view name, const db::SensorRing& ring, std::int64_t limit);
SensorMap CopySensors(const db::DataStorage& storage, std::int64_t limit);

}  // namespace models
