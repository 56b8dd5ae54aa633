#pragma once
// The two kinds of stress run. Each starts its own threads, more than the machine has cores, and
// ends when its writers have made their writes and its readers have read past the last one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tools/stress/os_ids.hpp"
#include "tools/stress/watchdog.hpp"
#include "web/engine.hpp"

namespace stress {

// Figures over every run. Shared by all threads; atomics, and a mutex for the fault texts.
class Totals {
 public:
  std::atomic<std::uint64_t> lock_reads{0}, lock_writes{0};
  std::atomic<std::uint64_t> store_reads{0}, answers{0}, polls{0};
  std::atomic<std::uint64_t> faults{0};

  // Counts a broken promise (a torn read, a writer beside a reader, a wrong answer) and prints the
  // first few.
  void Fault(const std::string& what);

 private:
  std::mutex print_mutex_;  // keeps fault lines whole
};

// A fresh writer-preferring lock: writers fill a block with one number, readers check that the
// block holds one number and that no writer is inside with them.
void LockRun(Watchdog& watchdog, Totals& totals, std::uint64_t run);

class ClientCrew;

// HTTP clients made once and kept until the process ends. (The answer path's per-thread buffers
// are platform::ThreadObjects, which a thread that ends frees once: mingw-w64 ran thread_local
// destructors on storage emutls had freed, which is why these threads were first kept.)
ClientCrew& MakeClientCrew(Totals& totals, const web::Engine& engine);

// The process's store: the poller's write path stores whole polls while fresh reader threads copy
// sensors and the crew's HTTP clients get answers; every copy and answer must show whole polls.
void StoreRun(Watchdog& watchdog, Totals& totals, ClientCrew& clients, std::uint64_t run);

// The program's engine with the sensor routes, its request log (lines dropped) and its failure
// guard (a report counts as a fault).
std::unique_ptr<web::Engine> MakeEngine(Totals& totals);

// Starts a thread that publishes its OS id, runs `body` and then marks itself finished.
template <class Body>
std::thread StartWorker(WorkerState& state, Body body) {
  return std::thread([&state, body = std::move(body)]() mutable {
    state.os_thread_id.store(CurrentThreadId());
    body();
    state.finished.store(true);
  });
}

// Waits until `counter` moves past `seen`: a writer lets a read happen between two writes, so
// reads and writes interleave however the threads are scheduled. The watchdog sees it if never.
inline void AwaitChange(const std::atomic<std::uint64_t>& counter, std::uint64_t seen) {
  while (counter.load() == seen) std::this_thread::yield();
}

}  // namespace stress
