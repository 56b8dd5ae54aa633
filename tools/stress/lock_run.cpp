#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "db/rw_lock.hpp"
#include "tools/stress/runs.hpp"

namespace stress {
namespace {

// Four times the cores of a small PC and more readers than writers, as in the program; two
// writers so that a writer also waits behind a writer.
constexpr int kReaders = 8;
constexpr int kWriters = 2;
// Writes per writer and run: a run lasts about a second, so runs (fresh threads) come often.
constexpr std::uint64_t kWritesPerWriter = 300;
// Reads each reader still makes after the writers are done, so the last write is read too.
constexpr std::uint64_t kReadsAfterWriters = 20;

}  // namespace

void LockRun(Watchdog& watchdog, Totals& totals, std::uint64_t run) {
  db::WriterPreferringLock lock;
  std::array<std::uint64_t, 16> block{};  // guarded by `lock`; torn if the lock fails
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<int> writers_left{kWriters};

  Workers workers;
  for (int i = 0; i < kWriters; ++i) workers.emplace_back("lock writer " + std::to_string(i));
  for (int i = 0; i < kReaders; ++i) workers.emplace_back("lock reader " + std::to_string(i));
  watchdog.Watch("lock " + std::to_string(run), &workers, [&lock] {
    return "  lock: " + std::to_string(lock.WaitingWriters()) + " writers and " +
           std::to_string(lock.WaitingReaders()) + " readers waiting\n";
  });

  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    WorkerState* me = &workers[static_cast<std::size_t>(i)];
    threads.push_back(StartWorker(*me, [&, me] {
      for (std::uint64_t n = 0; n < kWritesPerWriter; ++n) {
        me->doing = "waiting for a reader to read";
        AwaitChange(reads, reads.load());
        me->doing = "waiting for the write hold";
        lock.lock();
        me->doing = "in the write hold";
        if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) {
          totals.Fault("a writer got the hold beside another holder");
        }
        const std::uint64_t next = block[0] + 1;
        for (auto& slot : block) slot = next;
        writers_inside.fetch_sub(1);
        lock.unlock();
        ++totals.lock_writes;
        ++me->done;
      }
      writers_left.fetch_sub(1);
    }));
  }
  for (int i = 0; i < kReaders; ++i) {
    WorkerState* me = &workers[static_cast<std::size_t>(kWriters + i)];
    threads.push_back(StartWorker(*me, [&, me] {
      std::uint64_t after_writers = 0;
      while (after_writers < kReadsAfterWriters) {
        if (writers_left.load() == 0) ++after_writers;
        me->doing = "waiting for a read hold";
        lock.lock_shared();
        me->doing = "in a read hold";
        readers_inside.fetch_add(1);
        if (writers_inside.load() != 0) totals.Fault("a reader got the hold beside a writer");
        const std::uint64_t first = block[0];
        for (const auto slot : block) {
          if (slot != first) {
            totals.Fault("a reader saw a half-written block");
            break;
          }
        }
        readers_inside.fetch_sub(1);
        lock.unlock_shared();
        ++reads;
        ++totals.lock_reads;
        ++me->done;
        // Lets a writer run: readers that never leave the processor would make few handoffs.
        std::this_thread::yield();
      }
    }));
  }
  for (auto& t : threads) t.join();
  watchdog.Unwatch();
}

}  // namespace stress
