#include "servicehost/restart_backoff.hpp"

#include <algorithm>

namespace servicehost {

std::chrono::seconds RestartBackoff::After(std::chrono::steady_clock::duration ran) {
  if (ran >= kHealthyRun) next_ = kFirstRestartDelay;
  const std::chrono::seconds delay = next_;
  next_ = std::min(next_ * 2, kLongestRestartDelay);
  return delay;
}

}  // namespace servicehost
