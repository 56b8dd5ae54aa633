/*
 * Counts connections under one mutex and tells the closing caller when the count has fallen far
 * enough.
 */
#include "web/connection_tally.hpp"

#include <algorithm>

namespace web {

void ConnectionTally::Opened() {
  std::lock_guard lock(mutex_);
  peak_ = std::max(peak_, ++open_);
}

bool ConnectionTally::Closed() {
  std::lock_guard lock(mutex_);
  --open_;
  // With a peak of 512, the close that leaves 256 passes both tests.
  if (peak_ - open_ < kReleaseAfterDrop || open_ > peak_ / 2) return false;
  peak_ = open_;
  return true;
}

}  // namespace web
