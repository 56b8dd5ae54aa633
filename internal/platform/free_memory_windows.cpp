#include <windows.h>

#include "platform/free_memory.hpp"

namespace platform {

void ReleaseFreeMemory() {
  // The process heap decommits large free blocks by itself; compacting merges the small ones first.
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace platform
