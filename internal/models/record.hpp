#pragma once
// The two value types every reading travels in: Record (one reading) and Sensor (a name and its
// newest readings, newest first). Plain values: copying a Sensor copies everything in it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "timefmt/time_point.hpp"

namespace models {

// The four fields every stored record carries at its front.
struct CommonFields {
  std::uint64_t ID = 0;
  timefmt::TimePoint CreatedAt;
  timefmt::TimePoint UpdatedAt;
  std::optional<timefmt::TimePoint> DeletedAt;  // unset: written as null
};

struct Record : CommonFields {
  std::string Value;
};

struct Sensor {
  std::string Name;
  std::vector<Record> Records;  // newest first, at most 20
};

// All sensors by name; std::string orders by the names' bytes, as the JSON form needs.
using SensorMap = std::map<std::string, Sensor>;

}  // namespace models
