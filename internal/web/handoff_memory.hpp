#pragma once
// Memory for handing accepted connections from the listening thread to the serving threads.
//
// The listening thread makes every socket's record in the reactor, and those records are kept for
// reuse, never freed. If the hand-over of each connection took fresh memory there too (freed
// later by the serving thread), the kept records would lie scattered among freed holes, and none
// of those pages could be given back after a burst of connections. Recycled blocks keep the
// listener's heap dense.

#include <cstddef>
#include <mutex>
#include <vector>

namespace web {

// Block size: room for a posted hand-over (a socket and two pointers) with Asio's bookkeeping.
inline constexpr std::size_t kHandoffBlock = 256;
// Free blocks kept: about the connections in hand-over at once under an accept storm.
inline constexpr std::size_t kHandoffBlocksKept = 64;

// Used by the listener, which takes blocks, and the serving threads, which give them back.
class HandoffMemory {
 public:
  HandoffMemory() = default;
  HandoffMemory(const HandoffMemory&) = delete;
  HandoffMemory& operator=(const HandoffMemory&) = delete;
  ~HandoffMemory();

  void* Take(std::size_t size);
  void Give(void* block, std::size_t size);

 private:
  std::mutex mutex_;  // guards free_
  std::vector<void*> free_;
};

// An allocator over HandoffMemory, for asio::bind_allocator.
template <class T>
class HandoffAllocator {
 public:
  using value_type = T;

  explicit HandoffAllocator(HandoffMemory& memory) : memory_(&memory) {}
  template <class U>
  HandoffAllocator(const HandoffAllocator<U>& other) : memory_(other.memory_) {}

  T* allocate(std::size_t n) { return static_cast<T*>(memory_->Take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { memory_->Give(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const HandoffAllocator<U>& other) const {
    return memory_ == other.memory_;
  }

 private:
  template <class U>
  friend class HandoffAllocator;
  HandoffMemory* memory_;
};

}  // namespace web
