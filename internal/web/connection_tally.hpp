#pragma once
// The count of open connections, and the moment to give memory back: a burst of clients should
// leave no lasting mark on resident memory once they have gone.

#include <cstddef>
#include <functional>
#include <mutex>

namespace web {

// Memory is given back once the open connections have fallen to half their peak and by at least
// this many: smaller swings are everyday traffic, not worth a walk over the allocator's heaps.
inline constexpr std::size_t kReleaseAfterDrop = 256;

// Shared by every thread that serves connections.
class ConnectionTally {
 public:
  // `release` gives free memory back; it runs on the thread whose close called for it, outside
  // the tally's lock.
  explicit ConnectionTally(std::function<void()> release);

  void Opened();
  void Closed();

 private:
  const std::function<void()> release_;
  std::mutex mutex_;  // guards open_ and peak_
  std::size_t open_ = 0;
  std::size_t peak_ = 0;  // the most open at once since memory was last given back
};

}  // namespace web
