#pragma once
// The idle connections of one worker, those waiting for a request with no byte of it received yet,
// in the order they went idle: when descriptors run out, the one idle longest is closed to make
// room for a new client (a client may close an idle keep-alive connection at any time, so no
// answer changes). Only the worker's thread changes the order; the moment its oldest entry went
// idle is published for the listener's thread, which compares the workers.

#include <atomic>
#include <chrono>
#include <optional>

namespace web {

class IdleOrder {
 public:
  using Clock = std::chrono::steady_clock;

  // A place in the order, part of what it orders.
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class IdleOrder;
    Entry* older_ = nullptr;
    Entry* newer_ = nullptr;
    Clock::time_point since_;
    bool in_order_ = false;
  };

  IdleOrder() = default;
  IdleOrder(const IdleOrder&) = delete;
  IdleOrder& operator=(const IdleOrder&) = delete;

  // Enters `entry`, idle since `since`, in its place: near the newest end, where idle connections
  // mostly arrive. Nothing when it is in the order already.
  void Add(Entry& entry, Clock::time_point since);
  // Takes `entry` out; nothing when it is not in the order.
  void Remove(Entry& entry);
  // The entry idle longest, or null.
  Entry* Oldest() const { return oldest_; }
  // When the entry idle longest went idle, or nothing when none is; from any thread.
  std::optional<Clock::time_point> OldestSince() const;

 private:
  void Publish();

  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  // oldest_->since_ in clock ticks, kNone when empty: written by the owning thread, read by others.
  static constexpr Clock::rep kNone = Clock::duration::max().count();
  std::atomic<Clock::rep> published_{kNone};
};

}  // namespace web
