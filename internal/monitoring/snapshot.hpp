#pragma once
// What a scrape or a health answer reads: the store's newest readings, copied under one read hold,
// and the counters. Nothing here writes to the store or to the counters.

#include <optional>
#include <vector>

#include "db/data_storage.hpp"
#include "monitoring/exposition.hpp"
#include "timefmt/time_point.hpp"

namespace monitoring {

// Every sensor's newest reading (one Record per sensor: less than a /sensors answer copies under
// its hold), then the counters, with the process's start time and version.
Snapshot TakeSnapshot();

// The copies TakeSnapshot makes under its read hold, for a caller that holds the store.
std::vector<NewestReading> CopyNewestReadings(const db::DataStorage& storage);

// The newest CreatedAt of any reading in the store, taken under one read hold; unset when the store
// holds no reading.
std::optional<timefmt::TimePoint> NewestReadingTime();

}  // namespace monitoring
