#pragma once
// Topic names: the sensor name as one escaped level, and Home Assistant's discovery topics.

#include <string>
#include <string_view>

namespace mqtt {

// One topic level from any bytes. "/", "+", "#" and "%", bytes below 0x20, and the bytes of what
// a broker refuses in a topic (DEL, the C1 controls, Unicode non-characters, bytes that are not
// UTF-8) become %XX in upper-case hex, so no name can add a level, a wildcard or a refused topic.
std::string EscapeLevel(std::string_view name);

// A Topic (or DiscoveryPrefix) that can begin published topics: not empty, no wildcard, nothing
// EscapeLevel would change apart from "/".
bool IsPublishablePrefix(std::string_view prefix);

// <prefix>/status
std::string StatusTopic(std::string_view prefix);
// <prefix>/sensors/<escaped name>
std::string SensorTopic(std::string_view prefix, std::string_view name);

// The ClientId with every byte outside [A-Za-z0-9_-] replaced by "_".
std::string NodeId(std::string_view client_id);
// The name's bytes in lower-case hex.
std::string ObjectId(std::string_view name);
// <discovery prefix>/sensor/<node>/<object>/config
std::string DiscoveryTopic(std::string_view discovery_prefix, std::string_view node,
                           std::string_view object);

}  // namespace mqtt
