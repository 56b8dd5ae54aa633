#include "web/connection_tally.hpp"

#include <algorithm>

namespace web {

ConnectionTally::ConnectionTally(std::function<void()> release) : release_(std::move(release)) {}

void ConnectionTally::Opened() {
  std::lock_guard lock(mutex_);
  peak_ = std::max(peak_, ++open_);
}

void ConnectionTally::Closed() {
  bool release = false;
  {
    std::lock_guard lock(mutex_);
    --open_;
    if (peak_ - open_ >= kReleaseAfterDrop && open_ <= peak_ / 2) {
      release = true;
      peak_ = open_;
    }
  }
  if (release) release_();
}

}  // namespace web
