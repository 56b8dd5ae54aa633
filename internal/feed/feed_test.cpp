#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace feed {
namespace {

timefmt::TimePoint At(std::int64_t seconds) {
  timefmt::TimePoint t;
  t.seconds = seconds;
  return t;
}

std::vector<Event> ReadAll(std::uint64_t after = 0, std::uint64_t* lost = nullptr) {
  std::vector<Event> events;
  const std::uint64_t gone = Read(after, events);
  if (lost != nullptr) *lost = gone;
  return events;
}

class FeedTest : public ::testing::Test {
 protected:
  FeedTest() {
    Enable();
    ResetForTesting();
  }
  ~FeedTest() override { ResetForTesting(); }
};

TEST_F(FeedTest, AnAnswerGivesTheNewestReadingOfEachNameInNameOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> names, values;
    Pairs want;
  };
  const Case cases[] = {
      {{"T2", "T1"}, {"2", "1"}, {{"T1", "1"}, {"T2", "2"}}},
      {{"T", "T"}, {"first", "second"}, {{"T", "second"}}},
      {{"b", "a", "b", "a"}, {"1", "2", "3", "4"}, {{"a", "4"}, {"b", "3"}}},
      // Bytes, not letters: upper case sorts first, and a UTF-8 lead byte after ASCII.
      {{"\xC3\xA9", "z", "Z"}, {"e", "z", "Z"}, {{"Z", "Z"}, {"z", "z"}, {"\xC3\xA9", "e"}}},
      {{}, {}, {}},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    AnswerStored(c.names, c.values, At(42));
    const std::vector<Event> events = ReadAll(NewestSeq() - 1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].answer);
    EXPECT_EQ(events[0].answer->id, ++id);
    Pairs got;
    for (const Reading& r : events[0].answer->readings) {
      got.emplace_back(r.name, r.record.Value);
      EXPECT_EQ(r.record.CreatedAt.seconds, 42);
      EXPECT_EQ(r.record.ID, 0u);
      EXPECT_TRUE(r.record.UpdatedAt.IsZero());
      EXPECT_FALSE(r.record.DeletedAt.has_value());
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(FeedTest, AnswersAndStateChangesComeInOrderAndEachWakesTheConsumers) {
  std::atomic<int> wakes{0};
  Subscription subscription([&] { ++wakes; });
  DeviceStateIs(DeviceState::kStarting);  // no change from the start: no event
  DeviceStateIs(DeviceState::kAnswering);
  AnswerStored({"A"}, {"1"}, At(1));
  DeviceStateIs(DeviceState::kAnswering);  // no change
  DeviceStateIs(DeviceState::kSilent);
  DeviceStateIs(DeviceState::kAnswering);
  AnswerStored({"A"}, {"2"}, At(2));
  EXPECT_EQ(wakes.load(), 5);

  const std::vector<Event> events = ReadAll();
  ASSERT_EQ(events.size(), 5u);
  std::vector<std::string> told;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].seq, i + 1);
    if (events[i].answer) {
      told.push_back("answer " + std::to_string(events[i].answer->id) + " " +
                     events[i].answer->readings.at(0).record.Value);
    } else {
      told.push_back("state " + std::to_string(static_cast<int>(events[i].state)));
    }
  }
  EXPECT_EQ(told, (std::vector<std::string>{"state 1", "answer 1 1", "state 2", "state 1",
                                            "answer 2 2"}));
  EXPECT_EQ(CurrentState(), DeviceState::kAnswering);
  EXPECT_TRUE(ReadAll(5).empty());
}

TEST_F(FeedTest, AReaderThatFellBehindGetsTheHeldEventsAndHowManyItLost) {
  const std::size_t total = kHeldEvents + 10;
  for (std::size_t i = 1; i <= total; ++i) AnswerStored({"A"}, {std::to_string(i)}, At(1));
  struct Case {
    std::uint64_t after;
    std::uint64_t want_lost;
    std::size_t want_count;
    std::uint64_t want_first_id;
  };
  const Case cases[] = {
      {0, 10, kHeldEvents, 11}, {5, 5, kHeldEvents, 11},
      {10, 0, kHeldEvents, 11}, {total - 1, 0, 1, total},
      {total, 0, 0, 0},         {total + 7, 0, 0, 0},  // a seq from the future gives nothing
  };
  for (const Case& c : cases) {
    std::uint64_t lost = 99;
    const std::vector<Event> events = ReadAll(c.after, &lost);
    EXPECT_EQ(lost, c.want_lost) << "after " << c.after;
    ASSERT_EQ(events.size(), c.want_count) << "after " << c.after;
    if (!events.empty()) {
      EXPECT_EQ(events.front().answer->id, c.want_first_id);
      EXPECT_EQ(events.back().answer->id, total);
    }
  }
}

TEST_F(FeedTest, AnEndedSubscriptionIsNotWokenAgain) {
  std::atomic<int> kept{0};
  std::atomic<int> ended{0};
  Subscription keep([&] { ++kept; });
  {
    Subscription gone([&] { ++ended; });
    AnswerStored({"A"}, {"1"}, At(1));
  }
  AnswerStored({"A"}, {"2"}, At(2));
  EXPECT_EQ(kept.load(), 2);
  EXPECT_EQ(ended.load(), 1);
}

}  // namespace
}  // namespace feed
