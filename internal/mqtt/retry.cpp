/*
 * Doubles the wait up to the cap: 32 s becomes 60.
 */
#include "mqtt/retry.hpp"

#include <algorithm>

namespace mqtt {

std::chrono::seconds NextRetry(std::chrono::seconds wait) {
  return std::min(wait * 2, kLongestRetry);
}

}  // namespace mqtt
