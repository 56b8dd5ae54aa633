#include "device/ticker.hpp"

#include <utility>

#include "tasks/start.hpp"

namespace device {

using SteadyTime = std::chrono::steady_clock::time_point;

std::chrono::nanoseconds periodFor(std::uint64_t seconds) {
  if (seconds > kLongestPeriodSecs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

SteadyTime addSaturated(SteadyTime from, std::chrono::nanoseconds d) {
  const auto room = SteadyTime::max() - from;
  if (d >= room) return SteadyTime::max();
  return from + std::chrono::duration_cast<SteadyTime::duration>(d);
}

bool TickSlot::Offer(const timefmt::TimePoint& fired_at) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_) return false;
    waiting_ = fired_at;
  }
  filled_.notify_one();
  return true;
}

timefmt::TimePoint TickSlot::Take() {
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [this] { return waiting_.has_value(); });
  const timefmt::TimePoint fired_at = *waiting_;
  waiting_.reset();
  return fired_at;
}

PeriodicTicker::PeriodicTicker(std::chrono::nanoseconds period,
                               std::function<timefmt::TimePoint()> wall_now)
    : period_(period), start_(std::chrono::steady_clock::now()), wall_now_(std::move(wall_now)) {}

error::Result<std::unique_ptr<PeriodicTicker>> PeriodicTicker::Start(
    std::chrono::nanoseconds period, std::function<timefmt::TimePoint()> wall_now) {
  std::unique_ptr<PeriodicTicker> ticker(new PeriodicTicker(period, std::move(wall_now)));
  auto task = tasks::Start([t = ticker.get()](std::stop_token stop) { t->run(stop); });
  if (!task) return task.error();
  ticker->thread_ = std::move(task).value();
  return ticker;
}

PeriodicTicker::~PeriodicTicker() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

timefmt::TimePoint PeriodicTicker::Wait() {
  return slot_.Take();
}

void PeriodicTicker::run(std::stop_token stop) {
  SteadyTime next = addSaturated(start_, period_);
  std::unique_lock lock(stop_mutex_);
  while (!stop.stop_requested()) {
    // Only a stop ends this wait early; otherwise it is the timer itself.
    stop_wake_.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now < next) continue;
    slot_.Offer(wall_now_());
    // Firings missed while this task was not running (a suspended machine) are not made up.
    const auto behind = now - next;
    const auto missed = behind / period_;
    next = addSaturated(next, period_ * (missed + 1));
  }
}

}  // namespace device
