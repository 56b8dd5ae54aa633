#include "web/idle_order.hpp"

namespace web {

void IdleOrder::Add(Entry& entry, Clock::time_point since) {
  if (entry.in_order_) return;
  entry.since_ = since;
  entry.in_order_ = true;
  // After the newest entry that went idle no later than this one.
  Entry* before = newest_;
  while (before != nullptr && before->since_ > since) before = before->older_;
  entry.older_ = before;
  entry.newer_ = before != nullptr ? before->newer_ : oldest_;
  (entry.older_ != nullptr ? entry.older_->newer_ : oldest_) = &entry;
  (entry.newer_ != nullptr ? entry.newer_->older_ : newest_) = &entry;
  if (oldest_ == &entry) Publish();
}

void IdleOrder::Remove(Entry& entry) {
  if (!entry.in_order_) return;
  const bool was_oldest = oldest_ == &entry;
  (entry.older_ != nullptr ? entry.older_->newer_ : oldest_) = entry.newer_;
  (entry.newer_ != nullptr ? entry.newer_->older_ : newest_) = entry.older_;
  entry.older_ = entry.newer_ = nullptr;
  entry.in_order_ = false;
  if (was_oldest) Publish();
}

std::optional<IdleOrder::Clock::time_point> IdleOrder::OldestSince() const {
  const Clock::rep ticks = published_.load(std::memory_order_relaxed);
  if (ticks == kNone) return std::nullopt;
  return Clock::time_point(Clock::duration(ticks));
}

void IdleOrder::Publish() {
  published_.store(oldest_ != nullptr ? oldest_->since_.time_since_epoch().count() : kNone,
                   std::memory_order_relaxed);
}

}  // namespace web
