#pragma once
// When to start the program again after it ended: quickly after a rare end, slower while it keeps
// ending (an unplugged device fails every start), never slower than once a minute.

#include <chrono>

namespace servicehost {

// The first wait after an end: long enough not to spin, short enough for a bumped cable.
inline constexpr std::chrono::seconds kFirstRestartDelay{1};
// The longest wait: the device is back within a minute of being plugged in again.
inline constexpr std::chrono::seconds kLongestRestartDelay{60};
// A run at least this long was a healthy one: the next end starts the waits from the beginning.
inline constexpr std::chrono::seconds kHealthyRun{60};

class RestartBackoff {
 public:
  // The wait before the next start, for a run that lasted `ran` before it ended.
  std::chrono::seconds After(std::chrono::steady_clock::duration ran);

 private:
  std::chrono::seconds next_ = kFirstRestartDelay;
};

}  // namespace servicehost
