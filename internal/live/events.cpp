/*
 * Turns the feed's answers and states into event-stream text and picks which held events a new
 * subscriber is sent. The hub encodes each event once and shares the immutable string; a
 * reconnecting client's header value goes through ParseLastEventId into Replay.
 */
#include "live/events.hpp"

#include <charconv>

#include "json/writer.hpp"
#include "models/json.hpp"

namespace live {
namespace {

std::string_view StateName(feed::DeviceState state) {
  switch (state) {
    case feed::DeviceState::kAnswering:
      return "answering";
    case feed::DeviceState::kSilent:
      return "silent";
    case feed::DeviceState::kStarting:
      break;
  }
  return "starting";
}

}  // namespace

Bytes EncodeReadings(const feed::StoredAnswer& answer) {
  models::SensorMap sensors;
  for (const feed::Reading& r : answer.readings)
    sensors.emplace(r.name, models::Sensor{r.name, {r.record}});
  // The JSON is one line: its strings escape every line break, so "data:" needs no splitting.
  std::string out = "id: " + std::to_string(answer.id) + "\nevent: readings\ndata: ";
  // A failed append may leave half an event in out, so the text is dropped.
  if (!models::AppendJson(out, sensors).ok()) return nullptr;
  out += "\n\n";
  return std::make_shared<const std::string>(std::move(out));
}

// The event has no id line, so a client's last event id stays that of its latest readings event.
Bytes EncodeState(feed::DeviceState state) {
  std::string out = "event: state\ndata: {";
  json::AppendMemberName(out, "state");
  json::AppendString(out, StateName(state));
  out += "}\n\n";
  return std::make_shared<const std::string>(std::move(out));
}

std::optional<std::uint64_t> ParseLastEventId(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  // from_chars stops at the first non-digit: "4x" parses as 4, and only the end check rejects it.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return id;
}

std::vector<Bytes> Replay(const std::vector<HeldEvent>& held,
                          std::optional<std::uint64_t> last_id) {
  std::vector<Bytes> out;
  if (held.empty()) return out;
  // With ids 11 to 30 held, 31 gets just 30, while 30 itself reaches the loop and gets nothing.
  if (!last_id || *last_id > held.back().id) {
    out.push_back(held.back().bytes);
    return out;
  }
  for (const HeldEvent& e : held)
    if (e.id > *last_id) out.push_back(e.bytes);
  return out;
}

}  // namespace live
