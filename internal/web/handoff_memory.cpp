#include "web/handoff_memory.hpp"

#include <new>

namespace web {

HandoffMemory::~HandoffMemory() {
  for (void* block : free_) ::operator delete(block);
}

void* HandoffMemory::Take(std::size_t size) {
  if (size > kHandoffBlock) return ::operator new(size);
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      void* block = free_.back();
      free_.pop_back();
      return block;
    }
  }
  return ::operator new(kHandoffBlock);
}

void HandoffMemory::Give(void* block, std::size_t size) {
  if (size <= kHandoffBlock) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kHandoffBlocksKept) {
      free_.push_back(block);
      return;
    }
  }
  ::operator delete(block);
}

}  // namespace web
