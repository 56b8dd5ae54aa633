#include "db/rw_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits until `done` holds, or gives up after a deadline far beyond any honest wait.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The order in which threads got their holds, and gates that keep a thread in its hold until the
// test lets it go.
class Journal {
 public:
  void Enter(const std::string& who) {
    std::lock_guard guard(mutex_);
    entries_.push_back(who);
  }
  std::vector<std::string> Entries() const {
    std::lock_guard guard(mutex_);
    return entries_;
  }
  bool Has(const std::string& who) const {
    std::lock_guard guard(mutex_);
    for (const auto& e : entries_) {
      if (e == who) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class Gate {
 public:
  void Open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Pass() {
    std::unique_lock guard(mutex_);
    opened_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(WriterPreferringLock, ReadersShareTheLock) {
  db::WriterPreferringLock lock;
  Journal journal;
  lock.lock_shared();
  std::thread second([&] {
    lock.lock_shared();
    journal.Enter("second reader");
    lock.unlock_shared();
  });
  // An exclusive lock would keep the second reader out until the first lets go.
  EXPECT_TRUE(WaitUntil([&] { return journal.Has("second reader"); }));
  lock.unlock_shared();
  second.join();
}

TEST(WriterPreferringLock, WriterExcludesReadersAndWriters) {
  db::WriterPreferringLock lock;
  Journal journal;
  lock.lock();
  std::thread reader([&] {
    lock.lock_shared();
    journal.Enter("reader");
    lock.unlock_shared();
  });
  std::thread writer([&] {
    lock.lock();
    journal.Enter("writer");
    lock.unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingReaders() == 1 && lock.WaitingWriters() == 1; }));
  EXPECT_TRUE(journal.Entries().empty());
  lock.unlock();
  reader.join();
  writer.join();
  // The waiting writer goes before the reader that waited beside it.
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"writer", "reader"}));
}

// A relay of readers keeps the lock held at every moment: each reader takes its hold (or is seen
// waiting for it) before the one before it lets go. A writer that starts waiting in the middle must
// get in as soon as the readers already inside have left, and the readers that come after it must
// wait behind it. A reader-preferring lock would let the writer in only after the last reader.
TEST(WriterPreferringLock, WaitingWriterIsNotOvertakenByASteadyStreamOfReaders) {
  constexpr std::size_t kReaders = 12;
  constexpr std::size_t kWriterArrivesDuring = 4;  // the writer starts waiting while this one holds
  db::WriterPreferringLock lock;
  Journal journal;
  std::vector<Gate> leave(kReaders);
  std::vector<std::thread> readers;
  std::thread writer;

  for (std::size_t i = 0; i < kReaders; ++i) {
    const std::string name = "reader " + std::to_string(i);
    // Reader i-1 is inside first, so a waiting reader seen below can only be reader i.
    if (i > 0) {
      ASSERT_TRUE(WaitUntil([&] { return journal.Has("reader " + std::to_string(i - 1)); }));
    }
    readers.emplace_back([&, i, name] {
      lock.lock_shared();
      journal.Enter(name);
      leave[i].Pass();
      lock.unlock_shared();
    });
    // Reader i is inside, or waits behind the writer; only then may reader i-1 leave.
    ASSERT_TRUE(WaitUntil([&] { return journal.Has(name) || lock.WaitingReaders() == 1; })) << name;
    if (i == kWriterArrivesDuring) {
      writer = std::thread([&] {
        lock.lock();
        journal.Enter("writer");
        lock.unlock();
      });
      ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));
    }
    if (i > 0) leave[i - 1].Open();
  }
  leave[kReaders - 1].Open();
  for (auto& r : readers) r.join();
  writer.join();

  const auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), kReaders + 1);
  // Readers 0..kWriterArrivesDuring were in before the writer asked; every later reader came after.
  EXPECT_EQ(entries[kWriterArrivesDuring + 1], "writer");
  for (std::size_t i = 0; i < kReaders; ++i) {
    EXPECT_EQ(entries[i <= kWriterArrivesDuring ? i : i + 1], "reader " + std::to_string(i));
  }
}

}  // namespace
