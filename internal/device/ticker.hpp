#pragma once
// The polling timer: fires once per period, first one period after it starts, and holds at most
// one firing that has not been taken; a firing that finds one waiting is dropped. Each firing
// carries the local time point of the moment it fired.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "error/error.hpp"
#include "timefmt/time_point.hpp"

namespace device {

// Periods beyond this many seconds do not fit in a signed 64-bit count of nanoseconds.
inline constexpr std::uint64_t kLongestPeriodSecs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);

// RequestPeriodSecs as a period; one that does not fit becomes the longest period that does.
std::chrono::nanoseconds periodFor(std::uint64_t seconds);

// `from + d` without overflow: the latest representable time when the sum would not fit.
std::chrono::steady_clock::time_point addSaturated(std::chrono::steady_clock::time_point from,
                                                   std::chrono::nanoseconds d);

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Takes the waiting firing, or waits for the next one; gives its time point.
  virtual timefmt::TimePoint Wait() = 0;
};

// The one place a firing waits to be taken. Shared by the timer's task (offers) and the engine
// (takes); guarded by its own mutex.
class TickSlot {
 public:
  // Keeps the firing unless one is already waiting; says whether it was kept.
  bool Offer(const timefmt::TimePoint& fired_at);
  timefmt::TimePoint Take();

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<timefmt::TimePoint> waiting_;  // guarded by mutex_
};

// A ticker on the steady clock, with a task of its own that fires. `wall_now` stamps each firing
// (timefmt::Now unless a test stamps them).
class PeriodicTicker final : public Ticker {
 public:
  // Starts the ticker and its task; fails with the system's reason when the task cannot be made.
  static error::Result<std::unique_ptr<PeriodicTicker>> Start(
      std::chrono::nanoseconds period, std::function<timefmt::TimePoint()> wall_now = timefmt::Now);
  ~PeriodicTicker() override;
  timefmt::TimePoint Wait() override;

 private:
  PeriodicTicker(std::chrono::nanoseconds period, std::function<timefmt::TimePoint()> wall_now);
  void run(std::stop_token stop);

  const std::chrono::nanoseconds period_;
  const std::chrono::steady_clock::time_point start_;
  const std::function<timefmt::TimePoint()> wall_now_;
  TickSlot slot_;
  std::mutex stop_mutex_;  // only for waking the task when it is stopped
  std::condition_variable_any stop_wake_;
  std::jthread thread_;  // started by Start once everything it uses exists
};

}  // namespace device
