#include "logging/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "linebatch/linebatch.hpp"

namespace {

using namespace std::chrono_literals;

struct ExitCalled {
  int status;
};

class Log : public testing::Test {
 protected:
  void SetUp() override {
    logging::SetSinkForTesting([this](std::string_view entry) { entries_.emplace_back(entry); });
    logging::SetExitForTesting([](int status) { throw ExitCalled{status}; });
  }
  void TearDown() override {
    logging::SetSinkForTesting(nullptr);
    logging::SetExitForTesting(nullptr);
  }
  // The entry with its time stamp checked and removed.
  std::string Message(std::size_t i) const {
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    EXPECT_TRUE(std::regex_search(entries_.at(i), stamp)) << entries_.at(i);
    return entries_.at(i).substr(20);
  }
  std::vector<std::string> entries_;
};

TEST_F(Log, EntryIsStampBlankMessageAndOneLineFeed) {
  logging::Print("Going to scan available serial ports for device...");
  logging::Print("already ends\n");
  logging::Print("yaml: unmarshal errors:\n  line 6: cannot unmarshal");
  ASSERT_EQ(entries_.size(), 3u);
  EXPECT_EQ(Message(0), "Going to scan available serial ports for device...\n");
  EXPECT_EQ(Message(1), "already ends\n");
  EXPECT_EQ(Message(2), "yaml: unmarshal errors:\n  line 6: cannot unmarshal\n");
}

struct FormatCase {
  std::string expected;
  std::string actual;
};

TEST(Format, PlaceholdersTakeTextNumbersErrorsAndDurations) {
  const std::vector<FormatCase> cases = {
      {"No response from [COM3]", logging::Format("No response from [%s]", "COM3")},
      {"Failed to open [x]: Serial port busy",
       logging::Format("Failed to open [%s]: %s", std::string("x"),
                       error::Error{"Serial port busy"})},
      {"Error #01: broken pipe\n", logging::Format("Error #%02d: %s\n", 1, "broken pipe")},
      {"Error #123: e\n", logging::Format("Error #%02d: %s\n", 123, "e")},
      {"on :8080 port 8080", logging::Format("on %s:%d port %d", "", 8080u, 8080)},
      {"retrying in 5ms", logging::Format("retrying in %v", 5ms)},
      {"100% sure, missing: ", logging::Format("100%% sure, missing: %s")},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST_F(Log, LineFormSeparatesOperandsWithBlanks) {
  logging::Println("a", 2, std::string("c"));
  EXPECT_EQ(Message(0), "a 2 c\n");
}

TEST_F(Log, FatalWritesTheEntryThenExitsWithStatusOne) {
  try {
    logging::Fatalf("Failed to open serial port: %s", "Serial port not found");
    FAIL() << "Fatalf returned";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  ASSERT_EQ(entries_.size(), 1u);
  EXPECT_EQ(Message(0), "Failed to open serial port: Serial port not found\n");
}

// Request-log lines held by a serving thread (standard output, marked "out: " here) are written
// before the entries that follow them: the thread's own, and a fatal end's from any thread.
TEST_F(Log, HeldOutputLinesAreWrittenBeforeLaterEntries) {
  linebatch::SetWriterForTesting(
      [this](std::string_view text) { entries_.push_back("out: " + std::string(text)); });
  // A mutex and a condition, not std::latch: mingw-w64's GCC 12 waits on atomics with a pool of
  // its own that now and then misses a wake-up (the test hung in 2 of 40 runs under Wine).
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;   // the server thread holds its lines
  bool ended = false;  // the fatal end has been written
  std::thread server([&] {
    linebatch::Batching batching;
    linebatch::WriteOutput("GET /sensors\n");
    logging::Print("a warning");
    linebatch::WriteOutput("GET /sensors/T1\n");
    linebatch::WriteOutput("GET /swagger/\n");
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return ended; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  try {
    logging::Fatalf("Failed to request data from device: %s", "Input/output error");
    FAIL() << "Fatalf returned";
  } catch (const ExitCalled&) {
  }
  {
    const std::lock_guard lock(mutex);
    ended = true;
  }
  changed.notify_all();
  server.join();
  linebatch::SetWriterForTesting(nullptr);
  ASSERT_EQ(entries_.size(), 4u);
  EXPECT_EQ(entries_[0], "out: GET /sensors\n");
  EXPECT_EQ(Message(1), "a warning\n");
  EXPECT_EQ(entries_[2], "out: GET /sensors/T1\nGET /swagger/\n");
  EXPECT_EQ(Message(3), "Failed to request data from device: Input/output error\n");
}

TEST_F(Log, ConcurrentEntriesNeverMix) {
  constexpr int kThreads = 8, kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) logging::Printf("thread %d entry %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(entries_.size(), static_cast<std::size_t>(kThreads * kEntries));
  const std::regex whole(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d entry \d+\n$)");
  for (const std::string& e : entries_) EXPECT_TRUE(std::regex_match(e, whole)) << e;
}

}  // namespace
