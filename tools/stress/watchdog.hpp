#pragma once
// Watches the threads of one stress run at a time and reports a stall: a thread that has not
// finished an operation for the stall time. The report names each thread, its OS id and what it
// was doing; then the process stays alive so that a debugger can attach and dump every stack.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stress {

// One stress thread as the watchdog sees it. Written by that thread, read by the watchdog.
struct WorkerState {
  explicit WorkerState(std::string r) : role(std::move(r)) {}
  const std::string role;
  std::atomic<unsigned long> os_thread_id{0};
  std::atomic<const char*> doing{"starting"};  // always a string literal
  std::atomic<std::uint64_t> done{0};          // operations finished
  std::atomic<bool> finished{false};           // the thread has left its loop
};
using Workers = std::deque<WorkerState>;  // a deque: states never move once made

// Exit status after a stall, once the time left for a debugger is over.
inline constexpr int kStallStatus = 3;

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds stall_after);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Watches `workers` (which outlive the watching) until Unwatch. `extra` adds lines to a stall
  // report; it runs after the report is out, since it may block on the very thing that stalled.
  void Watch(std::string run_name, Workers* workers, std::function<std::string()> extra);
  void Unwatch();

 private:
  using Clock = std::chrono::steady_clock;
  void Loop();
  [[noreturn]] void Stalled(const std::string& report, const std::function<std::string()>& extra);

  const std::chrono::seconds stall_after_;
  std::mutex mutex_;  // guards every member below
  std::condition_variable wake_;
  bool stop_ = false;
  std::string run_name_;
  Workers* workers_ = nullptr;
  std::function<std::string()> extra_;
  std::vector<std::uint64_t> last_done_;
  std::vector<Clock::time_point> last_progress_;
  std::thread thread_;  // started last, once everything it reads exists
};

}  // namespace stress
