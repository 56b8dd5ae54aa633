/*
 * Checks the exact text of the events, the parsing of a client's last event id and the choice of
 * events to replay, by direct calls with no hub, socket or thread. Answer builds the input for the
 * readings tests. The parsing and replay tests run tables of cases, so a new case is usually one
 * more row.
 */
#include "live/events.hpp"

#include <gtest/gtest.h>

#include "models/json.hpp"

namespace live {
namespace {

// Every reading gets the same time: 1709643787 is 13:03:07 UTC on 2024-03-05, which the offset of
// 3600 seconds and the quarter second turn into 14:03:07.25+01:00 in the expected text.
feed::StoredAnswer Answer(std::uint64_t id, std::vector<std::pair<std::string, std::string>> rs) {
  feed::StoredAnswer a;
  a.id = id;
  for (auto& [name, value] : rs) {
    feed::Reading r;
    r.name = name;
    r.record.CreatedAt.seconds = 1709643787;
    r.record.CreatedAt.nanoseconds = 250000000;
    r.record.CreatedAt.offset_seconds = 3600;
    r.record.Value = value;
    a.readings.push_back(std::move(r));
  }
  return a;
}

TEST(Events, ReadingsEventIsTheSensorsAnswerOnOneDataLine) {
  // Answer leaves ID, UpdatedAt and DeletedAt unset, so their defaults appear here; each case
  // appends only the quoted value.
  const std::string record =
      R"({"ID":0,"CreatedAt":"2024-03-05T14:03:07.25+01:00","UpdatedAt":"0001-01-01T00:00:00Z",)"
      R"("DeletedAt":null,"value":)";
  struct Case {
    feed::StoredAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {Answer(42, {{"T1", "21.5"}, {"T2", "48"}}),
       "id: 42\nevent: readings\ndata: {\"T1\":{\"name\":\"T1\",\"records\":[" + record +
           "\"21.5\"}]},\"T2\":{\"name\":\"T2\",\"records\":[" + record + "\"48\"}]}}\n\n"},
      // Line breaks in names and values stay escaped: the event keeps one data line.
      {Answer(1, {{"a\nb", "x\r\ny"}}),
       "id: 1\nevent: readings\ndata: {\"a\\nb\":{\"name\":\"a\\nb\",\"records\":[" + record +
           "\"x\\r\\ny\"}]}}\n\n"},
      {Answer(7, {}), "id: 7\nevent: readings\ndata: {}\n\n"},
  };
  for (const Case& c : cases) {
    const Bytes got = EncodeReadings(c.answer);
    // Ends the test before a null result would be dereferenced below.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Events, ReadingsOfATimeThatCannotBeWrittenGiveNoEvent) {
  feed::StoredAnswer a = Answer(3, {{"T", "1"}});
  a.readings[0].record.CreatedAt.seconds = 400000000000;  // a year past 9999
  EXPECT_FALSE(EncodeReadings(a));
}

TEST(Events, StateEvents) {
  EXPECT_EQ(*EncodeState(feed::DeviceState::kAnswering),
            "event: state\ndata: {\"state\":\"answering\"}\n\n");
  EXPECT_EQ(*EncodeState(feed::DeviceState::kSilent),
            "event: state\ndata: {\"state\":\"silent\"}\n\n");
  EXPECT_EQ(*EncodeState(feed::DeviceState::kStarting),
            "event: state\ndata: {\"state\":\"starting\"}\n\n");
}

TEST(Events, LastEventIdTakesDigitsOnly) {
  // The last number is above 18446744073709551615, the largest 64-bit value, and must be refused,
  // not wrapped.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"0", 0},
      {"", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"-1", std::nullopt},
      {"4x", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLastEventId(text), want) << text;
}

TEST(Events, ReplayGivesTheHeldEventsAfterTheLastId) {
  // Twenty events whose bytes are their own ids as text, so that results can be compared as lists
  // of ids.
  std::vector<HeldEvent> held;
  for (std::uint64_t id = 11; id <= 30; ++id)
    held.push_back({id, std::make_shared<const std::string>(std::to_string(id))});
  const auto ids = [](const std::vector<Bytes>& got) {
    std::vector<std::string> out;
    for (const Bytes& b : got) out.push_back(*b);
    return out;
  };
  using Ids = std::vector<std::string>;
  struct Case {
    std::optional<std::uint64_t> last;
    Ids want;
  };
  const Case cases[] = {
      {std::nullopt, {"30"}},  // a new client: the newest
      {28, {"29", "30"}},      // the ones it missed
      {30, {}},                // it has them all
      {31, {"30"}},            // an id from before a restart: like a new client
      {3, {}},                 // older than the rings hold: every held one
  };
  for (const Case& c : cases) {
    Ids want = c.want;
    // The row for 3 is left empty in the table; its twenty expected ids, 11 to 30, are filled in
    // here.
    if (c.last == 3u)
      for (int id = 11; id <= 30; ++id) want.push_back(std::to_string(id));
    EXPECT_EQ(ids(Replay(held, c.last)), want);
  }
  // With nothing held there is no newest event to fall back on, so the result is empty with or
  // without an id.
  EXPECT_TRUE(Replay({}, std::nullopt).empty());
  EXPECT_TRUE(Replay({}, 5).empty());
}

}  // namespace
}  // namespace live
