#pragma once
// The configuration file's record and its decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace config {

// The serial side: the port's name (or "auto" for a search at start) and the polling period.
struct serialPort {
  std::string Name;
  std::uint64_t RequestPeriodSecs = 0;

  friend bool operator==(const serialPort&, const serialPort&) = default;
};

// The HTTP side: the host part of the listening address, and the TCP port.
struct httpServer {
  std::string Address;
  std::uint64_t Port = 0;

  friend bool operator==(const httpServer&, const httpServer&) = default;
};

// Optional monitoring answers (GET /metrics and GET /healthz); off unless the file turns them on.
struct monitoring {
  bool Enabled = false;

  friend bool operator==(const monitoring&, const monitoring&) = default;
};

// Optional live view (GET /live/ and GET /live/events); off unless the file turns it on.
struct live {
  bool Enabled = false;

  friend bool operator==(const live&, const live&) = default;
};

// Optional CORS answers for pages on other origins: none unless the file lists origins, each "*"
// or a scheme, a host and an optional port.
struct cors {
  std::vector<std::string> AllowOrigins;

  friend bool operator==(const cors&, const cors&) = default;
};

// Optional publishing of every reading to an MQTT broker; on when the file has the section.
struct mqtt {
  std::string Broker;  // host or address with an optional ":port"; checked at start
  std::string Topic = "tavrix";
  std::string ClientId;  // empty: "tavrix-" and the host name, filled in at start
  std::string Username;
  std::string Password;  // never logged
  bool Discovery = false;
  std::string DiscoveryPrefix = "homeassistant";

  friend bool operator==(const mqtt&, const mqtt&) = default;
};

// A plain value, copied whole to whoever needs it.
struct Config {
  serialPort SerialPort;
  httpServer HttpServer;
  monitoring Monitoring{};
  live Live{};
  cors Cors{};
  std::optional<mqtt> Mqtt{};  // absent, or given as null: no publishing

  friend bool operator==(const Config&, const Config&) = default;
};

// Decodes a YAML 1.1 file's bytes into `into` leniently: keys that match no field are ignored,
// missing keys leave their fields as they are. Values that do not fit their fields are all
// reported together, in file order; a syntax error stops at once.
error::Status Parse(std::string_view bytes, Config& into);

}  // namespace config
