#pragma once
// What to publish, decided apart from the connection: the newest reading of every sensor and the
// device's state, taken from the feed, turned into messages when the connection can take them.
// Memory stays bounded by the number of sensors: a reading replaces the one not yet sent.
// One owner (the publisher's control thread); no lock of its own.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "feed/feed.hpp"
#include "mqtt/settings.hpp"

namespace mqtt {

struct Message {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = true;

  friend bool operator==(const Message&, const Message&) = default;
};

class Outbox {
 public:
  Outbox(Settings settings, std::string version);

  // An event of the feed: the readings it stored, or the device's new state.
  void Take(const feed::Event& event);

  // After a connect: the discovery configuration of every known sensor (when on), the status,
  // then every sensor's newest value. Nothing stays pending.
  std::vector<Message> AfterConnect();

  // What changed since the last call: discovery for sensors not yet announced on this connection,
  // the status when it changed, then the values not yet sent, each sensor's newest only.
  std::vector<Message> Pending();

  // The status message for the device's state, and the one sent at stop and as the last will.
  Message Status() const;
  Message Offline() const;

 private:
  struct Sensor {
    std::optional<std::string> payload;  // the newest reading's; unset when it cannot be written
    bool value_sent = false;
    bool announced = false;  // discovery sent on this connection
  };

  void AppendDiscovery(std::vector<Message>& out, const std::string& name, Sensor& sensor);
  void AppendValue(std::vector<Message>& out, const std::string& name, Sensor& sensor);

  Settings settings_;
  std::string version_;
  std::map<std::string, Sensor> sensors_;  // by name
  feed::DeviceState state_ = feed::DeviceState::kStarting;
  bool state_sent_ = false;
};

}  // namespace mqtt
