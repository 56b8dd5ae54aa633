#include "tools/stress/watchdog.hpp"

#include <cstdio>
#include <cstdlib>

#include "tools/stress/os_ids.hpp"

namespace stress {
namespace {

// How often the watchdog looks; a stall is seen at most this much later than it is due.
constexpr std::chrono::seconds kLookEvery{1};
// How long a stalled process waits for a debugger (winedbg, gdb) before it ends itself.
constexpr std::chrono::minutes kKeepAliveForDebugger{30};

void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Watchdog::Watchdog(std::chrono::seconds stall_after)
    : stall_after_(stall_after), thread_([this] { Loop(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::Watch(std::string run_name, Workers* workers, std::function<std::string()> extra) {
  std::lock_guard guard(mutex_);
  run_name_ = std::move(run_name);
  workers_ = workers;
  extra_ = std::move(extra);
  last_done_.assign(workers->size(), 0);
  last_progress_.assign(workers->size(), Clock::now());
}

void Watchdog::Unwatch() {
  std::lock_guard guard(mutex_);
  workers_ = nullptr;
  extra_ = nullptr;
}

void Watchdog::Loop() {
  std::unique_lock guard(mutex_);
  while (!stop_) {
    wake_.wait_for(guard, kLookEvery);
    if (stop_ || workers_ == nullptr) continue;
    const auto now = Clock::now();
    bool stalled = false;
    for (std::size_t i = 0; i < workers_->size(); ++i) {
      const WorkerState& w = (*workers_)[i];
      const std::uint64_t done = w.done.load();
      if (done != last_done_[i] || w.finished.load()) {
        last_done_[i] = done;
        last_progress_[i] = now;
      } else if (now - last_progress_[i] >= stall_after_) {
        stalled = true;
      }
    }
    if (!stalled) continue;

    std::string report = "STALL in run " + run_name_ + ": a thread finished nothing for " +
                         std::to_string(stall_after_.count()) + " s; process " +
                         std::to_string(CurrentProcessId()) + " stays alive " +
                         std::to_string(kKeepAliveForDebugger.count()) + " min for a debugger\n";
    for (std::size_t i = 0; i < workers_->size(); ++i) {
      const WorkerState& w = (*workers_)[i];
      const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - last_progress_[i]);
      report += "  thread " + std::to_string(w.os_thread_id.load()) + " " + w.role + ": " +
                (w.finished.load() ? "finished" : w.doing.load()) + ", " +
                std::to_string(w.done.load()) + " done, idle " + std::to_string(idle.count()) +
                " s\n";
    }
    const auto extra = extra_;
    guard.unlock();
    Stalled(report, extra);
  }
}

void Watchdog::Stalled(const std::string& report, const std::function<std::string()>& extra) {
  Out(report);
  if (extra) Out(extra());
  // Not synchronisation: the time a person or script has to attach a debugger.
  std::this_thread::sleep_for(kKeepAliveForDebugger);
  std::_Exit(kStallStatus);
}

}  // namespace stress
