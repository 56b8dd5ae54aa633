#pragma once
// The count of open connections, and the moment to give memory back: a burst of clients should
// leave no lasting mark on resident memory once they have gone.

#include <cstddef>
#include <mutex>

namespace web {

// Memory is given back once the open connections have fallen to half their peak and by at least
// this many: smaller swings are everyday traffic, not worth a walk over the allocator's heaps.
inline constexpr std::size_t kReleaseAfterDrop = 256;

// Shared by every thread that serves connections.
class ConnectionTally {
 public:
  void Opened();
  // True when this close calls for giving memory back.
  bool Closed();

 private:
  std::mutex mutex_;  // guards open_ and peak_
  std::size_t open_ = 0;
  std::size_t peak_ = 0;  // the most open at once since memory was last given back
};

}  // namespace web
