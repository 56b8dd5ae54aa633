#include "device/exchange.hpp"

#include <gtest/gtest.h>

#include "support/fake_port.hpp"

namespace device {
namespace {

using namespace device::testing;

struct SplitCase {
  std::string answer;
  std::vector<std::string> fields;
};

class ParseResponseTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseResponseTest, SplitsTrimsAndTurnsCommasIntoPoints) {
  EXPECT_EQ(parseResponse(GetParam().answer), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParseResponseTest,
    ::testing::Values(SplitCase{"21,5;48;1013", {"21.5", "48", "1013"}}, SplitCase{"", {""}},
                      SplitCase{";", {"", ""}}, SplitCase{";;a;", {"", "", "a", ""}},
                      SplitCase{"T1", {"T1"}}, SplitCase{"a;\t21,5 ;b", {"a", "21.5", "b"}},
                      SplitCase{"1,2,3", {"1.2.3"}},
                      SplitCase{" in side ; x\r\n", {"in side", "x"}}, SplitCase{"\r\n\t ", {""}},
                      SplitCase{"a\tb;\x01", {"a\tb", "\x01"}}));

// A device that answers every request with `line` followed by `ending`, in one write.
std::function<std::vector<Chunk>(std::string_view)> answers(std::string line,
                                                            std::string ending = "\r\n") {
  return [line, ending](std::string_view) { return std::vector<Chunk>{{5ms, line + ending}}; };
}

class ExchangeTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  FakeLine line{clock};
  SerialPort port = OpenFake(line);
};

TEST_F(ExchangeTest, WritesTheCommandAndReturnsTheLineBeforeCrLf) {
  line.device = answers("21,5;48");
  auto answer = serialPortRequest(port, kValueRequest);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "21,5;48");
  ASSERT_EQ(line.writes.size(), 1u);
  EXPECT_EQ(line.writes[0].second, ":get_data\r");
  EXPECT_EQ(kHeaderRequest, ":get_data_h\r");
}

TEST_F(ExchangeTest, LfOnlyAndCrOnlyEndTheLineToo) {
  line.device = answers("a;b", "\n");
  EXPECT_EQ(*serialPortRequest(port, kHeaderRequest), "a;b");
  line.device = answers("c;d", "\r");
  EXPECT_EQ(*serialPortRequest(port, kHeaderRequest), "c;d");
}

TEST_F(ExchangeTest, LineSpreadOverSeveralReadsIsCollected) {
  line.device = [](std::string_view) {
    return std::vector<Chunk>{{5ms, "T1;"}, {300ms, "T2"}, {900ms, ";T3"}, {1500ms, "\r"}};
  };
  auto answer = serialPortRequest(port, kHeaderRequest);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "T1;T2;T3");
}

// The LF of a CR LF that comes in a later read than the CR must not become the next answer.
TEST_F(ExchangeTest, LateLineFeedIsDroppedBeforeTheNextRequest) {
  int asked = 0;
  line.device = [&](std::string_view) {
    ++asked;
    return std::vector<Chunk>{{5ms, std::to_string(asked) + "\r"}, {30ms, "\n"}};
  };
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), "1");
  clock.AdvanceTo(clock.Now() + 1s);  // the LF has arrived and waits
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), "2");
  clock.AdvanceTo(clock.Now() + 1s);
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), "3");
}

TEST_F(ExchangeTest, StaleInputIsFlushedBeforeTheRequestIsWritten) {
  line.Arrive(0ns, "old answer\r");
  line.device = answers("new answer");
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), "new answer");
  EXPECT_EQ(line.flushes, 1);
}

TEST_F(ExchangeTest, SecondLineOfTheSameReadIsDropped) {
  line.device = answers("first\rsecond\r");
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), "first");
  line.device = answers("third");
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), "third");
}

TEST_F(ExchangeTest, TerminatorFirstGivesAnEmptyAnswer) {
  line.device = answers("", "\r\n");
  auto answer = serialPortRequest(port, kValueRequest);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  EXPECT_EQ(parseResponse(*answer), std::vector<std::string>{""});
}

TEST_F(ExchangeTest, LineOf1024BytesIsAnsweredWhole) {
  const std::string longest(1024, 'x');
  line.device = answers(longest);
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), longest);
}

TEST_F(ExchangeTest, LineOf1024BytesOverSeveralReadsIsAnsweredWhole) {
  const std::string longest = std::string(1000, 'a') + std::string(24, 'b');
  line.device = [](std::string_view) {
    return std::vector<Chunk>{{5ms, std::string(1000, 'a')}, {50ms, std::string(24, 'b') + "\r"}};
  };
  EXPECT_EQ(*serialPortRequest(port, kValueRequest), longest);
}

TEST_F(ExchangeTest, LineOf1025BytesIsAnError) {
  for (const std::string& ending : {std::string("\r"), std::string()}) {
    line.device = answers(std::string(1025, 'x'), ending);
    auto answer = serialPortRequest(port, kValueRequest);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "answer line longer than 1024 bytes");
  }
}

TEST_F(ExchangeTest, PortErrorsPassUnchanged) {
  line.write_error = error::Error{"The handle is invalid."};
  EXPECT_EQ(serialPortRequest(port, kValueRequest).error().message, "The handle is invalid.");
  line.write_error.reset();

  line.flush_error = error::Error{"flush refused"};
  EXPECT_EQ(serialPortRequest(port, kValueRequest).error().message, "flush refused");
  line.flush_error.reset();

  line.read_error = {{clock.Now() + 200ms, error::Error{"Port has been closed: aborted"}}};
  line.device = [](std::string_view) { return std::vector<Chunk>{{300ms, "late\r"}}; };
  auto answer = serialPortRequest(port, kValueRequest);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Port has been closed: aborted");
}

TEST_F(ExchangeTest, SilenceWithinTheTimeOutIsNoResponse) {
  (void)port.SetReadTimeout(500ms);
  const auto start = clock.Now();
  auto answer = serialPortRequest(port, kHeaderRequest);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "no response from the device");
  EXPECT_TRUE(isNoResponse(answer.error()));
  EXPECT_EQ(clock.Now() - start, 500ms);
}

TEST_F(ExchangeTest, PauseInsideTheLineLongerThanTheTimeOutLosesTheLine) {
  (void)port.SetReadTimeout(500ms);
  line.device = [](std::string_view) {
    return std::vector<Chunk>{{400ms, "T1;"}, {1000ms, "T2\r"}};
  };
  EXPECT_EQ(serialPortRequest(port, kHeaderRequest).error().message, "no response from the device");

  clock.AdvanceTo(clock.Now() + 2s);  // the rest of that line has come and gone
  line.device = [](std::string_view) {
    return std::vector<Chunk>{{400ms, "T1;"}, {800ms, "T2\r"}};
  };
  EXPECT_EQ(*serialPortRequest(port, kHeaderRequest), "T1;T2");
}

// A byte every `gap` from `first` on, `count` bytes, never a line end.
std::vector<Chunk> Trickle(Nanos first, Nanos gap, int count) {
  std::vector<Chunk> chunks;
  for (int i = 0; i < count; ++i) chunks.push_back({first + gap * i, "7"});
  return chunks;
}

TEST_F(ExchangeTest, AnswerBoundEndsAnExchangeThatTrickles) {
  (void)port.SetReadTimeout(10s);
  struct Case {
    const char* what;
    std::vector<Chunk> answer;
    Nanos ends_after;  // when the exchange gives up, from the request
  };
  const Case cases[] = {
      {"a byte every 3 s", Trickle(3s, 3s, 100), 10s},
      {"a byte every 500 ms", Trickle(500ms, 500ms, 1000), 10s},
      // The last byte comes 9.5 s in: the read after it waits only what is left.
      {"bytes until 9.5 s, then silence", Trickle(500ms, 1s, 10), 10s},
  };
  for (const auto& c : cases) {
    line.device = [&](std::string_view) { return c.answer; };
    const Nanos start = clock.Now();
    auto answer = serialPortRequest(port, kValueRequest, 10s);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_TRUE(isNoResponse(answer.error())) << c.what << ": " << answer.error().message;
    EXPECT_EQ(clock.Now() - start, c.ends_after) << c.what;
    clock.AdvanceTo(clock.Now() + 1000s);  // the rest of that answer has come and gone
  }
  EXPECT_EQ(line.cycle_lengths.back(), 909ms);  // the cut cycle did not stay
}

TEST_F(ExchangeTest, AnswerBoundTakesALineCompleteInTime) {
  (void)port.SetReadTimeout(10s);
  line.device = [](std::string_view) {
    auto chunks = Trickle(1s, 1s, 9);
    chunks.push_back({9999ms, "\r"});
    return chunks;
  };
  auto answer = serialPortRequest(port, kValueRequest, 10s);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "777777777");
}

TEST_F(ExchangeTest, WithoutTimeOutASlowDeviceIsWaitedForAndCheckedEverySecond) {
  line.device = [](std::string_view) { return std::vector<Chunk>{{4500ms, "slow\r"}}; };
  auto answer = serialPortRequest(port, kValueRequest);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "slow");
  EXPECT_EQ(line.reapplies, 4);
}

TEST_F(ExchangeTest, DeviceRemovedDuringTheWaitFailsWithTheSystemsTextAndClosesThePort) {
  line.gone_at = 2500ms;
  auto answer = serialPortRequest(port, kValueRequest);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kGoneText);
  EXPECT_EQ(clock.Now(), 3s);  // the first check after the device went
  EXPECT_EQ(line.closes, 1);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
}  // namespace device
