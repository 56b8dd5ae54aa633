/*
 * Feeds hand-made feed events into an Outbox and compares the messages it hands back, with no
 * broker involved. Take stores what an event brings, AfterConnect returns the whole current
 * picture, and Pending returns what changed since messages were last handed out. Both of these
 * calls use up the pending changes, so the order of calls within a test matters. Show turns the
 * messages into short strings and checks their flags on the way.
 */
#include "mqtt/outbox.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mqtt {
namespace {

using feed::DeviceState;

Settings Plant(bool discovery) {
  Settings s;
  s.topic = "p";
  s.client_id = "c";
  s.discovery = discovery;
  s.discovery_prefix = "ha";
  return s;
}

// A stored answer of `values` by name, all at second `second` (UTC).
feed::Event Answer(std::vector<std::pair<std::string, std::string>> values, std::int64_t second) {
  auto answer = std::make_shared<feed::StoredAnswer>();
  for (auto& [name, value] : values) {
    feed::Reading r;
    r.name = name;
    r.record.Value = value;
    // Seconds since 1970, nanoseconds, offset from UTC: second 1 is written as
    // 1970-01-01T00:00:01Z, as in kV1.
    r.record.CreatedAt = timefmt::TimePoint{second, 0, 0};
    answer->readings.push_back(std::move(r));
  }
  feed::Event e;
  e.answer = answer;
  // An answer carries the state too, so a box that took only answers reports "online".
  e.state = DeviceState::kAnswering;
  return e;
}

feed::Event StateChange(DeviceState state) {
  feed::Event e;
  e.state = state;
  return e;
}

// "topic payload" per message, in order; the QoS and retain flags checked alongside.
std::vector<std::string> Show(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) {
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(m.retain) << m.topic;
    const bool status = m.topic == "p/status";
    EXPECT_EQ(m.qos, status ? 1 : 0) << m.topic;
    // Configs shrink to a marker, told apart by Plant's "ha" prefix; payloads_test checks their
    // text.
    out.push_back(m.topic + " " + (m.topic.starts_with("ha/") ? "<config>" : m.payload));
  }
  return out;
}

const std::string kV1 = R"({"value":"1","time":"1970-01-01T00:00:01Z"})";
const std::string kV2 = R"({"value":"2","time":"1970-01-01T00:00:02Z"})";
const std::string kH2 = R"({"value":"50","time":"1970-01-01T00:00:02Z"})";

TEST(Outbox, AConnectSendsDiscoveryThenStatusThenTheNewestValues) {
  Outbox box(Plant(true), "0.1.0");
  box.Take(StateChange(DeviceState::kAnswering));
  box.Take(Answer({{"H", "49"}, {"T", "1"}}, 1));
  box.Take(Answer({{"H", "50"}, {"T", "2"}}, 2));
  // 48 and 54 are the bytes of "H" and "T" in hex, the object ids of the two sensors.
  const std::vector<std::string> want = {"ha/sensor/c/48/config <config>",
                                         "ha/sensor/c/54/config <config>", "p/status online",
                                         "p/sensors/H " + kH2, "p/sensors/T " + kV2};
  EXPECT_EQ(Show(box.AfterConnect()), want);
  EXPECT_TRUE(box.Pending().empty());
  // A reconnect sends it all again: the newest values, not the ones in between.
  EXPECT_EQ(Show(box.AfterConnect()), want);
}

TEST(Outbox, WhileConnectedSendsWhatChanged) {
  Outbox box(Plant(true), "0.1.0");
  // Nothing taken yet: the status is offline and no sensor is known.
  EXPECT_EQ(Show(box.AfterConnect()), (std::vector<std::string>{"p/status offline"}));

  box.Take(StateChange(DeviceState::kAnswering));
  box.Take(Answer({{"T", "1"}}, 1));
  EXPECT_EQ(Show(box.Pending()),
            (std::vector<std::string>{"ha/sensor/c/54/config <config>", "p/status online",
                                      "p/sensors/T " + kV1}));

  // Two answers before the connection could take them: only the newer goes out, no new config.
  box.Take(Answer({{"T", "1"}}, 1));
  box.Take(Answer({{"T", "2"}}, 2));
  EXPECT_EQ(Show(box.Pending()), (std::vector<std::string>{"p/sensors/T " + kV2}));

  box.Take(StateChange(DeviceState::kSilent));
  EXPECT_EQ(Show(box.Pending()), (std::vector<std::string>{"p/status offline"}));
  box.Take(StateChange(DeviceState::kAnswering));
  EXPECT_EQ(Show(box.Pending()), (std::vector<std::string>{"p/status online"}));
  // Silent and back before anything was sent: the status as it is now, once.
  box.Take(StateChange(DeviceState::kSilent));
  box.Take(StateChange(DeviceState::kAnswering));
  // "online" was also the last status sent: a change marks the status for sending even when it
  // ends where it began.
  EXPECT_EQ(Show(box.Pending()), (std::vector<std::string>{"p/status online"}));
}

TEST(Outbox, WithoutDiscoverySendsNoConfig) {
  Outbox box(Plant(false), "0.1.0");
  box.Take(Answer({{"T", "1"}}, 1));
  EXPECT_EQ(Show(box.AfterConnect()),
            (std::vector<std::string>{"p/status online", "p/sensors/T " + kV1}));
}

TEST(Outbox, AReadingItCannotWriteIsLeftOut) {
  Outbox box(Plant(false), "0.1.0");
  // One second past 9999-12-31T23:59:59Z. T keeps this time and is left out; U gets a writable
  // reading from the next answer and is published, so one bad reading does not hold back the
  // others.
  box.Take(Answer({{"T", "1"}, {"U", "2"}}, 253402300800));  // year 10000
  box.Take(Answer({{"U", "1"}}, 1));
  EXPECT_EQ(Show(box.AfterConnect()),
            (std::vector<std::string>{"p/status online", "p/sensors/U " + kV1}));
}

TEST(Outbox, OfflineIsTheRetainedStatus) {
  // Needs no event first: the publisher registers this message as its last will before it
  // connects. Topic and retain flag match the "online" message, so that it replaces it at the
  // broker.
  const Message m = Outbox(Plant(false), "0.1.0").Offline();
  EXPECT_EQ(m, (Message{"p/status", "offline", 1, true}));
}

}  // namespace
}  // namespace mqtt
