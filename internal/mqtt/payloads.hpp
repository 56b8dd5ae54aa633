#pragma once
// The published payloads: a sensor's reading, and Home Assistant's discovery configuration.

#include <string>
#include <string_view>

#include "error/error.hpp"
#include "models/record.hpp"
#include "mqtt/settings.hpp"

namespace mqtt {

// {"value":"21.5","time":"2024-03-05T14:03:07.25+01:00"}: the device's text with the JSON escapes
// of /sensors, and CreatedAt as /sensors writes it. Fails for a year outside 0..9999.
error::Result<std::string> SensorPayload(const models::Record& record);

// Home Assistant's MQTT discovery configuration of one sensor: its name, unique_id
// (<node>_<object>), the state and availability topics, a value template reading "value", and
// the device (identifiers [<node>], the ClientId as its name, model "tavrix", the version).
std::string DiscoveryPayload(const Settings& settings, std::string_view name,
                             std::string_view version);

}  // namespace mqtt
