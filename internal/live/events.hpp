#pragma once
// The event stream's wire form (text/event-stream): each event made once, as bytes that every
// subscriber's connection shares.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/feed.hpp"

namespace live {

using Bytes = std::shared_ptr<const std::string>;

// How long a client waits before it reconnects, sent first on every stream.
inline constexpr std::string_view kRetry = "retry: 5000\n\n";
// The comment that keeps a quiet stream open through proxies.
inline constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

// "id: <id>\nevent: readings\ndata: <the readings as GET /sensors?limit=1 gives them>\n\n"; null
// when a reading's time cannot be written (a year outside 0..9999), as /sensors fails then too.
Bytes EncodeReadings(const feed::StoredAnswer& answer);

// "event: state\ndata: {\"state\":\"answering\"}\n\n" (or silent, starting).
Bytes EncodeState(feed::DeviceState state);

// A Last-Event-ID field's value as an answer id: digits only, else nothing.
std::optional<std::uint64_t> ParseLastEventId(std::string_view value);

// An encoded readings event and its answer's id.
struct HeldEvent {
  std::uint64_t id = 0;
  Bytes bytes;
};

// What a new subscriber gets of the held readings events (oldest first): without a last id, or with
// one the stream never gave (from before a restart), the newest; else every held one after it.
std::vector<Bytes> Replay(const std::vector<HeldEvent>& held, std::optional<std::uint64_t> last_id);

}  // namespace live
