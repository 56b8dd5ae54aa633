#pragma once
// Counters that the request engine and the HTTP layer bump as they work, and that the monitoring
// answers read. Plain atomics: bumping one costs the engine or a request next to nothing, and
// nothing here can hold up or steer the code that bumps it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace monitoring {

// Whether the device answered the engine's last request.
enum class DeviceState : int {
  kStarting = 0,   // no request answered yet
  kAnswering = 1,  // the last request was answered
  kSilent = 2,     // the last request got no answer within the engine's wait
};

// The request engine's counters; it is their only writer.
class DeviceCounters {
 public:
  void ValueRequestSent() { value_requests_.fetch_add(1, std::memory_order_relaxed); }
  void AnswerStored() { answers_stored_.fetch_add(1, std::memory_order_relaxed); }
  void WrongFieldCount() { wrong_field_counts_.fetch_add(1, std::memory_order_relaxed); }
  // A silence of the device began (it is logged once per silence, and counted once).
  void SilenceBegan() { silent_periods_.fetch_add(1, std::memory_order_relaxed); }
  // Release: a reader that sees the new state (acquire) also sees every count bumped before it.
  void Answered() { state_.store(DeviceState::kAnswering, std::memory_order_release); }
  void Unanswered() { state_.store(DeviceState::kSilent, std::memory_order_release); }

  std::uint64_t ValueRequests() const { return value_requests_.load(std::memory_order_relaxed); }
  std::uint64_t AnswersStored() const { return answers_stored_.load(std::memory_order_relaxed); }
  std::uint64_t WrongFieldCounts() const {
    return wrong_field_counts_.load(std::memory_order_relaxed);
  }
  std::uint64_t SilentPeriods() const { return silent_periods_.load(std::memory_order_relaxed); }
  DeviceState State() const { return state_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> value_requests_{0};
  std::atomic<std::uint64_t> answers_stored_{0};
  std::atomic<std::uint64_t> wrong_field_counts_{0};
  std::atomic<std::uint64_t> silent_periods_{0};
  std::atomic<DeviceState> state_{DeviceState::kStarting};
};

// HTTP status codes run from 100 to 599; one counter for each.
inline constexpr int kFirstStatus = 100;
inline constexpr int kStatusEnd = 600;

// Answers given by the routes and the no-route answer, by status code; any connection may count.
class HttpCounters {
 public:
  void Count(int status) {
    if (status >= kFirstStatus && status < kStatusEnd)
      by_status_[static_cast<std::size_t>(status - kFirstStatus)].fetch_add(
          1, std::memory_order_relaxed);
  }
  std::uint64_t Answers(int status) const {
    if (status < kFirstStatus || status >= kStatusEnd) return 0;
    return by_status_[static_cast<std::size_t>(status - kFirstStatus)].load(
        std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<std::uint64_t>, kStatusEnd - kFirstStatus> by_status_{};
};

// The process's counters: made before the entry runs, never destroyed.
DeviceCounters& Device();
HttpCounters& Http();

// When the process started (as its static objects were made).
std::chrono::system_clock::time_point ProcessStart();

}  // namespace monitoring
