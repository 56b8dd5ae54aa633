#pragma once
// The wait between failed connects to the broker.

#include <chrono>

namespace mqtt {

// 1 s after the first failure, doubling after each further one to at most 60 s.
inline constexpr std::chrono::seconds kFirstRetry{1};
inline constexpr std::chrono::seconds kLongestRetry{60};

// The next wait after `wait` failed again.
std::chrono::seconds NextRetry(std::chrono::seconds wait);

}  // namespace mqtt
