#pragma once
// The JSON wire form of Records, Sensors and the map of all sensors: compact, members in a fixed
// order, map members sorted by the names' bytes. Each call appends to `out`; when it fails (a time
// point whose year lies outside 0..9999) `out` is left exactly as it was and the error says why.

#include <string>

#include "error/error.hpp"
#include "models/record.hpp"

namespace models {

// {"ID":0,"CreatedAt":"...","UpdatedAt":"...","DeletedAt":null,"value":"..."}
error::Status AppendJson(std::string& out, const Record& record);

// {"name":"...","records":[...]}
error::Status AppendJson(std::string& out, const Sensor& sensor);

// {"<name>":{"name":"<name>","records":[...]},...}
error::Status AppendJson(std::string& out, const SensorMap& sensors);

}  // namespace models
