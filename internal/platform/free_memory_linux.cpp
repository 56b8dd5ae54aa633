#include <malloc.h>

#include "platform/free_memory.hpp"

namespace platform {

void ReleaseFreeMemory() {
  // glibc gives back free pages in the middle of every arena too, not only the top of the heap.
  malloc_trim(0);
}

}  // namespace platform
