/*
 * Turns the config section into complete Settings or an error that names the offending key.
 * MakeSettings runs the checks in a fixed order and returns the first failure; Settings is filled
 * only after all have passed. Only the form of the broker's address is checked here: no name is
 * looked up and no connection is tried.
 */
#include "mqtt/settings.hpp"

#include <charconv>

#include "mqtt/topics.hpp"
#include "unicode/utf8.hpp"

namespace mqtt {
namespace {

// Leaves out ':', '/', '@' and blanks, which is what refuses schemes, paths and users. An IPv4
// address passes as a name.
bool IsHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The dot admits an IPv4 tail, as in ::ffff:192.168.1.10.
bool IsV6Byte(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

// True for empty text, so callers must rule that out themselves.
bool AllOf(std::string_view text, bool (*pred)(char)) {
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

// Decimal digits only, 1 to 65535.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  // At most five digits keep the value under 100000, so from_chars cannot overflow and its result
  // needs no check. It also refuses a sign, as in "+1883".
  if (text.empty() || text.size() > 5 || !AllOf(text, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value == 0 || value > 65535) return false;
  // Written only on success; until then the caller's default port stands.
  port = static_cast<std::uint16_t>(value);
  return true;
}

error::Status CheckTopicPrefix(std::string_view key, std::string_view text) {
  if (!IsPublishablePrefix(text))
    return error::Error{"Mqtt: " + std::string(key) + " \"" + std::string(text) +
                        "\" cannot begin a topic: it must not be empty, hold + or #, or bytes "
                        "that are not printable UTF-8"};
  return {};
}

// What MQTT takes as a string: UTF-8 without U+0000.
bool IsMqttString(std::string_view text) {
  while (!text.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(text);
    // Stopping at length 0 also keeps the loop from running forever on bytes that do not decode.
    if (d.length == 0 || d.c == 0) return false;
    text.remove_prefix(d.length);
  }
  return true;
}

error::Status CheckMqttString(std::string_view key, std::string_view text) {
  if (!IsMqttString(text))
    return error::Error{"Mqtt: " + std::string(key) + " \"" + std::string(text) +
                        "\" is not UTF-8 text"};
  return {};
}

// The host name as a client id may carry it: a name in a legacy code page (Windows gives the
// system's) has its bytes beyond ASCII replaced, so that the broker takes it.
std::string HostNameForClientId(std::string_view host_name) {
  std::string out(host_name);
  // A name that is already valid stays whole, with its non-ASCII letters. Otherwise each such byte
  // becomes one underscore: "Kr\xE4he-pc" gives "Kr_he-pc".
  if (!IsMqttString(out))
    for (char& c : out)
      if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') c = '_';
  return out;
}

}  // namespace

error::Result<BrokerAddress> ParseBroker(std::string_view text) {
  const error::Error refused{"Mqtt: Broker \"" + std::string(text) +
                             "\" is not a host with an optional port (like 192.168.1.10:1883)"};
  BrokerAddress address;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return refused;
    const std::string_view v6 = text.substr(1, close - 1);
    // Requiring a colon refuses "[]" and "[host]".
    if (v6.find(':') == std::string_view::npos || !AllOf(v6, IsV6Byte)) return refused;
    address.host = std::string(v6);
    rest = text.substr(close + 1);
  } else {
    // Splits at the first colon: a bare "::1" leaves an empty host and is refused, so IPv6 needs
    // brackets.
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (host.empty() || !AllOf(host, IsHostNameByte)) return refused;
    address.host = std::string(host);
    // The colon stays in the rest, as it does after a bracket, so both forms share the port check
    // below: "b:2000" gives "b" and ":2000".
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) return address;
  if (rest.front() != ':' || !ParsePort(rest.substr(1), address.port)) return refused;
  return address;
}

error::Result<Settings> MakeSettings(const config::mqtt& section, std::string_view host_name) {
  auto broker = ParseBroker(section.Broker);
  if (!broker) return broker.error();
  if (auto checked = CheckTopicPrefix("Topic", section.Topic); !checked) return checked.error();
  // Without discovery the prefix is not used, so a bad one does not prevent the start.
  if (section.Discovery) {
    if (auto checked = CheckTopicPrefix("DiscoveryPrefix", section.DiscoveryPrefix); !checked)
      return checked.error();
  }
  // An empty ClientId passes here and is filled in from the host name below.
  if (auto checked = CheckMqttString("ClientId", section.ClientId); !checked)
    return checked.error();
  if (auto checked = CheckMqttString("Username", section.Username); !checked)
    return checked.error();
  // Never logged, so not shown.
  if (!IsMqttString(section.Password)) return error::Error{"Mqtt: Password is not UTF-8 text"};
  Settings s;
  s.broker = std::move(broker).value();
  s.broker_text = section.Broker;
  s.topic = section.Topic;
  s.client_id =
      section.ClientId.empty() ? "tavrix-" + HostNameForClientId(host_name) : section.ClientId;
  s.username = section.Username;
  s.password = section.Password;
  s.discovery = section.Discovery;
  s.discovery_prefix = section.DiscoveryPrefix;
  return s;
}

}  // namespace mqtt
