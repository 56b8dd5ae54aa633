#include "device/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "device/exchange.hpp"
#include "monitoring/counters.hpp"
#include "support/fake_port.hpp"

namespace device {
namespace {

using namespace device::testing;

struct Stored {
  std::vector<std::string> names;
  std::vector<std::string> values;
  timefmt::TimePoint t;
  Nanos stored_at;
};

struct Idle {};

// The engine in virtual time: a fake device on a fake port, a virtual-time ticker, and a store
// that records what the engine hands it. The run ends when the ticker has fired `firings` times
// (or at the engine's fatal end).
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    cfg.SerialPort.Name = "COM7";
    cfg.SerialPort.RequestPeriodSecs = 5;
  }

  EngineEnvironment Environment() {
    EngineEnvironment env;
    env.ports.open = [this](const std::string& name) -> error::Result<SerialPort> {
      opened.push_back(name);
      if (open_error) return *open_error;
      return OpenFake(line);
    };
    env.ports.list = [] { return std::vector<std::string>{}; };
    env.start_ticker = [this](Nanos period) -> error::Result<std::unique_ptr<Ticker>> {
      ticker_period = period;
      if (ticker_error) return *ticker_error;
      return std::unique_ptr<Ticker>(std::make_unique<FakeTicker>(clock, period, firings));
    };
    env.idle_forever = [] { throw Idle{}; };
    env.put_fresh_rings = [this](const std::vector<std::string>& names) {
      rings.push_back(names);
      rings_at = clock.Now();
    };
    env.store_values = [this](const std::vector<std::string>& names,
                              const std::vector<std::string>& values, const timefmt::TimePoint& t) {
      stored.push_back(Stored{names, values, t, clock.Now()});
    };
    return env;
  }

  // Runs the engine to its end; gives the exit status of a fatal end, or -1.
  int Run() {
    try {
      runRequestEngine(cfg, Environment());
    } catch (const FakeTicker::Finished&) {
    } catch (const LogCapture::Exited& exited) {
      return exited.status;
    }
    return -1;
  }

  // Device answering the header with `header` and the n-th value request with values(n).
  void Device(std::string header, std::function<std::vector<Chunk>(int)> values) {
    line.device = [header, values, n = 0](std::string_view request) mutable {
      if (request == kHeaderRequest) return std::vector<Chunk>{{20ms, header + "\r\n"}};
      return values(++n);
    };
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> sent;
    for (const auto& w : line.writes) sent.push_back(w.second);
    return sent;
  }

  LogCapture log;
  config::Config cfg;
  VirtualClock clock;
  FakeLine line{clock};
  std::optional<error::Error> open_error;
  std::optional<error::Error> ticker_error;
  int firings = 3;
  std::vector<std::string> opened;
  std::optional<Nanos> ticker_period;
  std::vector<std::vector<std::string>> rings;
  Nanos rings_at{-1};
  std::vector<Stored> stored;
};

std::function<std::vector<Chunk>(int)> countingValues() {
  return [](int n) {
    return std::vector<Chunk>{{30ms, std::to_string(n) + ",5;4" + std::to_string(n) + ";1013\r\n"}};
  };
}

TEST_F(EngineTest, MakesTheRingsThenStoresEachPollStampedWithItsFiring) {
  Device(" T1;T,2 ;T3", countingValues());
  EXPECT_EQ(Run(), -1);

  EXPECT_EQ(opened, std::vector<std::string>{"COM7"});
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (std::vector<std::string>{"T1", "T.2", "T3"}));
  EXPECT_EQ(ticker_period, 5s);
  ASSERT_EQ(stored.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(stored[i].names, rings[0]);
    EXPECT_EQ(stored[i].values, (std::vector<std::string>{n + ".5", "4" + n, "1013"}));
    EXPECT_EQ(stored[i].t, VirtualClock::Wall(rings_at + (i + 1) * 5s));
  }
  EXPECT_EQ(Requests(), (std::vector<std::string>{":get_data_h\r", ":get_data\r", ":get_data\r",
                                                  ":get_data\r"}));
  // Every exchange waits at most the answer wait, checking the port within each second.
  EXPECT_EQ(line.cycle_lengths.back(), 909ms);
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(EngineTest, WrongValueCountIsHandedOnAndPollingGoesOn) {
  Device("A;B", [](int n) {
    return std::vector<Chunk>{{30ms, n == 1 ? std::string("1;2;3\r") : std::string("1;2\r")}};
  });
  EXPECT_EQ(Run(), -1);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].values.size(), 3u);
  EXPECT_EQ(stored[1].values, (std::vector<std::string>{"1", "2"}));
}

TEST_F(EngineTest, DuplicateAndEmptyNamesAreKeptAsTheDeviceSentThem) {
  Device("T;T;", [](int) { return std::vector<Chunk>{{30ms, "1;2;3\r"}}; });
  firings = 1;
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(rings.at(0), (std::vector<std::string>{"T", "T", ""}));
  EXPECT_EQ(stored.at(0).names, rings.at(0));
}

TEST_F(EngineTest, PeriodZeroSendsNoValueRequestAndKeepsThePortOpen) {
  cfg.SerialPort.RequestPeriodSecs = 0;
  Device("T1;T2", countingValues());
  EXPECT_THROW(runRequestEngine(cfg, Environment()), Idle);
  EXPECT_EQ(rings.size(), 1u);
  EXPECT_EQ(Requests(), std::vector<std::string>{":get_data_h\r"});
  EXPECT_FALSE(ticker_period);
  EXPECT_EQ(line.closes, 0);
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(EngineTest, PeriodThatDoesNotFitBecomesTheLongestThatDoes) {
  cfg.SerialPort.RequestPeriodSecs = std::numeric_limits<std::uint64_t>::max();
  firings = 0;
  Device("T1;T2", countingValues());
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(ticker_period, std::chrono::nanoseconds::max());
}

// A device slower than the period: the firings meanwhile are dropped but one, and the next request
// follows at once, stamped with that waiting firing.
TEST_F(EngineTest, SlowDeviceSkipsPeriodsAndStampsWithTheWaitingFiring) {
  cfg.SerialPort.RequestPeriodSecs = 1;
  Device("T", [](int n) { return std::vector<Chunk>{{2500ms, std::to_string(n) + "\r"}}; });
  EXPECT_EQ(Run(), -1);
  ASSERT_EQ(stored.size(), 3u);
  const Nanos start = rings_at;
  EXPECT_EQ(stored[0].t, VirtualClock::Wall(start + 1s));
  EXPECT_EQ(stored[1].t, VirtualClock::Wall(start + 2s));
  EXPECT_EQ(stored[2].t, VirtualClock::Wall(start + 4s));
  EXPECT_EQ(line.writes[2].first, start + 3500ms);  // at once after the first answer
  EXPECT_EQ(stored[1].values, std::vector<std::string>{"2"});
}

TEST_F(EngineTest, SilentPollsStoreNothingAndAreLoggedOncePerOutage) {
  cfg.SerialPort.RequestPeriodSecs = 30;
  firings = 6;
  // Polls 2 and 3 go unanswered, poll 4 is answered late (after the wait ended), 5 and 6 in time.
  Device("T", [](int n) -> std::vector<Chunk> {
    if (n == 2 || n == 3) return {};
    if (n == 4) return {{12s, "late\r"}};
    return {{30ms, std::to_string(n) + "\r"}};
  });
  EXPECT_EQ(Run(), -1);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].values, std::vector<std::string>{"1"});
  EXPECT_EQ(stored[1].values, std::vector<std::string>{"5"});  // not the late answer to poll 4
  EXPECT_EQ(stored[1].t, VirtualClock::Wall(rings_at + 150s));
  EXPECT_EQ(stored[2].values, std::vector<std::string>{"6"});
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"No response from the device within 10s",
                                                     "The device answers again"}));
}

// A device that sends a byte every 2 s and never ends its line counts as silent after 10 s, like
// one that sends nothing; the engine polls again and stores the next answer.
TEST_F(EngineTest, TricklingAnswerCountsAsNoResponseAfterTheAnswerWait) {
  cfg.SerialPort.RequestPeriodSecs = 30;
  firings = 3;
  Device("T", [](int n) -> std::vector<Chunk> {
    if (n != 1) return {{30ms, std::to_string(n) + "\r"}};
    std::vector<Chunk> trickle;
    for (int i = 1; i <= 600; ++i) trickle.push_back({2s * i, "7"});
    return trickle;
  });
  EXPECT_EQ(Run(), -1);
  ASSERT_EQ(line.writes.size(), 4u);
  EXPECT_EQ(line.writes[2].first - line.writes[1].first, 30s);  // the first poll ended in time
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].values, std::vector<std::string>{"2"});
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"No response from the device within 10s",
                                                     "The device answers again"}));
}

TEST_F(EngineTest, MonitoringCountersFollowRequestsAndSilences) {
  struct Case {
    std::string what;
    std::vector<int> unanswered;  // the value requests that get no answer
    int polls;
    std::uint64_t silences;
    monitoring::DeviceState last;
  };
  const Case cases[] = {
      {"all answered", {}, 3, 0, monitoring::DeviceState::kAnswering},
      {"silent at the end", {2, 3}, 3, 1, monitoring::DeviceState::kSilent},
      {"two silences, then answering", {1, 3, 4}, 5, 2, monitoring::DeviceState::kAnswering},
  };
  cfg.SerialPort.RequestPeriodSecs = 30;  // every silence ends before the next firing
  for (const Case& c : cases) {
    const monitoring::DeviceCounters& counters = monitoring::Device();
    const std::uint64_t requests_before = counters.ValueRequests();
    const std::uint64_t silences_before = counters.SilentPeriods();
    firings = c.polls;
    Device("T", [unanswered = c.unanswered](int n) -> std::vector<Chunk> {
      if (std::find(unanswered.begin(), unanswered.end(), n) != unanswered.end()) return {};
      return {{30ms, std::to_string(n) + "\r"}};
    });
    EXPECT_EQ(Run(), -1) << c.what;
    EXPECT_EQ(counters.ValueRequests() - requests_before, static_cast<std::uint64_t>(c.polls))
        << c.what;
    EXPECT_EQ(counters.SilentPeriods() - silences_before, c.silences) << c.what;
    EXPECT_EQ(counters.State(), c.last) << c.what;
  }
}

TEST_F(EngineTest, UnansweredHeaderIsSentAgainUntilAnswered) {
  firings = 1;
  int headers = 0;
  line.device = [&](std::string_view request) -> std::vector<Chunk> {
    if (request == kHeaderRequest && ++headers < 3) return {};
    return {{30ms, "A;B\r"}};
  };
  EXPECT_EQ(Run(), -1);
  ASSERT_EQ(line.writes.size(), 4u);
  EXPECT_EQ(line.writes[0], (std::pair<Nanos, std::string>{0s, ":get_data_h\r"}));
  EXPECT_EQ(line.writes[1].first, 10s - 1ms);  // 11 cycles of 909 ms
  EXPECT_EQ(line.writes[2].second, ":get_data_h\r");
  EXPECT_GT(rings_at, line.writes[2].first);
  EXPECT_EQ(rings.size(), 1u);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"No response from the device within 10s",
                                                     "The device answers again"}));
}

TEST_F(EngineTest, PortThatDoesNotOpenIsFatal) {
  open_error = error::Error{"Serial port busy"};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(log.Entries(),
            std::vector<std::string>{"Failed to open serial port: Serial port busy"});
}

TEST_F(EngineTest, TimerThatCannotBeStartedIsFatal) {
  Device("T", countingValues());
  ticker_error = error::Error{"Resource temporarily unavailable"};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(rings.size(), 1u);
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(log.Entries(),
            std::vector<std::string>{
                "Failed to start the polling timer: Resource temporarily unavailable"});
}

TEST_F(EngineTest, FailedHeaderExchangeIsFatal) {
  line.write_error = error::Error{"The handle is invalid."};
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(rings.empty());
  EXPECT_EQ(log.Entries(),
            std::vector<std::string>{"Failed to request data from device: The handle is invalid."});
}

TEST_F(EngineTest, DeviceRemovedDuringAPollIsFatalWithinASecond) {
  Device("T1;T2", [](int n) -> std::vector<Chunk> {
    if (n == 1) return {{30ms, "1;2\r"}};
    return {};
  });
  line.gone_at = 10s + 100ms;  // while the engine waits for the second poll's answer
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_LE(clock.Now() - *line.gone_at, 1s);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{
                               std::string("Failed to request data from device: ") + kGoneText});
}

TEST_F(EngineTest, OverlongValueLineIsFatal) {
  Device("T", [](int) { return std::vector<Chunk>{{30ms, std::string(1025, '7') + "\r"}}; });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(log.Entries(),
            std::vector<std::string>{
                "Failed to request data from device: answer line longer than 1024 bytes"});
}

TEST(EngineErrorHandlersTest, DoNothingWithoutAnError) {
  LogCapture log;
  OnOpenSerialPortError(error::Status{});
  OnSerialPortRequestError(error::Status{});
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace device
