/*
 * Builds the JSON texts by appending to a string, with the json writer escaping the values passed
 * in. The two payloads depend on each other: the discovery template reads the member "value" that
 * SensorPayload writes, so renaming it means changing both.
 */
#include "mqtt/payloads.hpp"

#include "json/writer.hpp"
#include "mqtt/topics.hpp"
#include "timefmt/time_point.hpp"

namespace mqtt {

error::Result<std::string> SensorPayload(const models::Record& record) {
  std::string out = R"({"value":)";
  json::AppendString(out, record.Value);
  out.append(R"(,"time":")");
  // The RFC 3339 form holds only digits and - : . + T Z: nothing to escape, as in /sensors.
  if (!timefmt::AppendRfc3339(out, record.CreatedAt))
    return error::Error{"the reading's time cannot be written: its year is outside 0..9999"};
  out.append(R"("})");
  return out;
}

std::string DiscoveryPayload(const Settings& settings, std::string_view name,
                             std::string_view version) {
  // The client id made fit for an identifier: "tavrix oven" gives "tavrix_oven". The device's name
  // below keeps the id as it is.
  const std::string node = NodeId(settings.client_id);
  std::string out = "{";
  const auto member = [&out](std::string_view key, std::string_view value) {
    // Size 1 means only the opening brace is there, so the first member gets no comma.
    if (out.size() > 1) out.push_back(',');
    json::AppendMemberName(out, key);
    json::AppendString(out, value);
  };
  member("name", name);
  member("unique_id", node + "_" + ObjectId(name));
  member("state_topic", SensorTopic(settings.topic, name));
  member("value_template", "{{ value_json.value }}");
  member("availability_topic", StatusTopic(settings.topic));
  // These two words must equal the status payloads the outbox sends.
  member("payload_available", "online");
  member("payload_not_available", "offline");
  out.append(R"(,"device":{"identifiers":[)");
  json::AppendString(out, node);
  out.append("],");
  json::AppendMemberName(out, "name");
  json::AppendString(out, settings.client_id);
  out.append(R"(,"model":"tavrix","sw_version":)");
  json::AppendString(out, version);
  out.append("}}");
  return out;
}

}  // namespace mqtt
