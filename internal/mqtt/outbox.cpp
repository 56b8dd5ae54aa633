#include "mqtt/outbox.hpp"

#include <utility>

#include "mqtt/payloads.hpp"
#include "mqtt/topics.hpp"

namespace mqtt {
namespace {

// The status goes with QoS 1, so a subscriber never misses the change; readings with QoS 0,
// as the next one follows within a period.
constexpr int kStatusQos = 1;
constexpr int kReadingQos = 0;

}  // namespace

Outbox::Outbox(Settings settings, std::string version)
    : settings_(std::move(settings)), version_(std::move(version)) {}

void Outbox::Take(const feed::Event& event) {
  if (event.state != state_) {
    state_ = event.state;
    state_sent_ = false;
  }
  if (!event.answer) return;
  for (const feed::Reading& r : event.answer->readings) {
    Sensor& sensor = sensors_[r.name];
    auto payload = SensorPayload(r.record);
    sensor.payload = payload ? std::optional(std::move(payload).value()) : std::nullopt;
    sensor.value_sent = false;
  }
}

void Outbox::AppendDiscovery(std::vector<Message>& out, const std::string& name, Sensor& sensor) {
  if (!settings_.discovery || sensor.announced) return;
  sensor.announced = true;
  // Home Assistant takes no empty object id: a sensor without a name gets no entity.
  if (name.empty()) return;
  out.push_back(Message{
      DiscoveryTopic(settings_.discovery_prefix, NodeId(settings_.client_id), ObjectId(name)),
      DiscoveryPayload(settings_, name, version_), kReadingQos, true});
}

void Outbox::AppendValue(std::vector<Message>& out, const std::string& name, Sensor& sensor) {
  if (sensor.value_sent) return;
  sensor.value_sent = true;
  if (sensor.payload)
    out.push_back(Message{SensorTopic(settings_.topic, name), *sensor.payload, kReadingQos, true});
}

std::vector<Message> Outbox::AfterConnect() {
  for (auto& [name, sensor] : sensors_) {
    sensor.announced = false;
    sensor.value_sent = false;
  }
  state_sent_ = false;
  return Pending();
}

std::vector<Message> Outbox::Pending() {
  std::vector<Message> out;
  for (auto& [name, sensor] : sensors_)
    if (!sensor.value_sent) AppendDiscovery(out, name, sensor);
  if (!state_sent_) {
    state_sent_ = true;
    out.push_back(Status());
  }
  for (auto& [name, sensor] : sensors_) AppendValue(out, name, sensor);
  return out;
}

Message Outbox::Status() const {
  return Message{StatusTopic(settings_.topic),
                 state_ == feed::DeviceState::kAnswering ? "online" : "offline", kStatusQos, true};
}

Message Outbox::Offline() const {
  return Message{StatusTopic(settings_.topic), "offline", kStatusQos, true};
}

}  // namespace mqtt
