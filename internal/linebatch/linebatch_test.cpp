#include "linebatch/linebatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every write, as the writer received it.
class LineBatch : public testing::Test {
 protected:
  void SetUp() override {
    linebatch::SetWriterForTesting([this](std::string_view text) {
      const std::lock_guard lock(mutex_);
      writes_.emplace_back(text);
    });
  }
  void TearDown() override { linebatch::SetWriterForTesting(nullptr); }

  std::vector<std::string> Writes() {
    const std::lock_guard lock(mutex_);
    return writes_;
  }

  std::mutex mutex_;  // guards writes_: threads under test write in parallel
  std::vector<std::string> writes_;
};

TEST_F(LineBatch, WithoutBatchingEachLineIsWrittenAtOnce) {
  linebatch::WriteOutput("a\n");
  linebatch::WriteOutput("b\n");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"a\n", "b\n"}));
}

TEST_F(LineBatch, HeldLinesGoOutInOneWriteAtTheFlushAndTheScopesEnd) {
  {
    linebatch::Batching batching;
    EXPECT_FALSE(batching.Holding());
    linebatch::WriteOutput("a\n");
    linebatch::WriteOutput("b\n");
    EXPECT_TRUE(batching.Holding());
    EXPECT_TRUE(Writes().empty());
    batching.Flush();
    EXPECT_FALSE(batching.Holding());
    EXPECT_EQ(Writes(), (std::vector<std::string>{"a\nb\n"}));
    batching.Flush();  // nothing held: no empty write
    linebatch::WriteOutput("c\n");
  }
  EXPECT_EQ(Writes(), (std::vector<std::string>{"a\nb\n", "c\n"}));
  linebatch::WriteOutput("d\n");  // the scope has ended: at once again
  EXPECT_EQ(Writes().back(), "d\n");
}

// Threads write bursts of numbered lines, flushing now and then and passing the size limit too; the
// writes hold whole lines only, and each thread's lines arrive all and in order.
TEST_F(LineBatch, BurstsOfParallelThreadsArriveCompleteAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;  // about 600 KB a thread: the size limit is passed many times
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      linebatch::Batching batching;
      for (int i = 0; i < kLines; ++i) {
        linebatch::WriteOutput("thread " + std::to_string(t) + " line " + std::to_string(i) +
                               " .........\n");
        if (i % 997 == 0) batching.Flush();
        if (i % 3001 == 0) linebatch::FlushThisThread();
      }
    });
  for (auto& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  const auto writes = Writes();
  EXPECT_LT(writes.size(), static_cast<std::size_t>(kThreads * kLines / 10));
  for (const std::string& write : writes) {
    ASSERT_FALSE(write.empty());
    ASSERT_EQ(write.back(), '\n') << "a write ends inside a line";
    std::size_t start = 0;
    while (start < write.size()) {
      const std::size_t end = write.find('\n', start);
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(write.c_str() + start, "thread %d line %d", &t, &i), 2);
      ASSERT_GE(t, 0);
      ASSERT_LT(t, kThreads);
      ASSERT_EQ(i, next[t]) << "thread " << t;
      ++next[t];
      start = end + 1;
    }
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// The end of the process: another thread writes what a serving thread holds, once; what the
// serving thread writes after that goes out at once, as it may never pause again.
TEST_F(LineBatch, FlushAllWritesWhatOtherThreadsHoldAndLaterLinesAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  bool written = false;
  bool flushed = false;
  std::vector<std::string> after_the_later_line;
  std::thread server([&] {
    linebatch::Batching batching;
    linebatch::WriteOutput("one\n");
    linebatch::WriteOutput("two\n");
    std::unique_lock lock(mutex);
    written = true;
    changed.notify_all();
    changed.wait(lock, [&] { return flushed; });
    lock.unlock();
    linebatch::WriteOutput("three\n");
    after_the_later_line = Writes();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written; });
  }
  EXPECT_TRUE(Writes().empty());
  linebatch::FlushAll();
  EXPECT_EQ(Writes(), (std::vector<std::string>{"one\ntwo\n"}));
  {
    const std::lock_guard lock(mutex);
    flushed = true;
  }
  changed.notify_all();
  server.join();
  EXPECT_EQ(after_the_later_line, (std::vector<std::string>{"one\ntwo\n", "three\n"}));
  EXPECT_EQ(Writes().size(), 2u) << "written twice";
}

}  // namespace
