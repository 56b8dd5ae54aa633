#pragma once
// The publisher's settings: the Mqtt section checked and completed at start.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "error/error.hpp"

namespace mqtt {

// MQTT's registered port, when the Broker names none.
inline constexpr std::uint16_t kDefaultPort = 1883;

struct BrokerAddress {
  std::string host;  // a name or an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = kDefaultPort;

  friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

// "host", "host:port", "[v6]" or "[v6]:port"; anything else (a scheme, a path, a user, blanks, a
// port outside 1..65535) is refused with a message that shows the text.
error::Result<BrokerAddress> ParseBroker(std::string_view text);

struct Settings {
  BrokerAddress broker;
  std::string broker_text;  // as the file gives it, for the log
  std::string topic;        // the prefix of every topic
  std::string client_id;
  std::string username;  // empty: none sent
  std::string password;  // never logged
  bool discovery = false;
  std::string discovery_prefix;
};

// The section checked: the Broker's form, a Topic and a DiscoveryPrefix that are publishable (not
// empty, no wildcard, UTF-8). An empty ClientId becomes "tavrix-" and `host_name`.
error::Result<Settings> MakeSettings(const config::mqtt& section, std::string_view host_name);

}  // namespace mqtt
