#pragma once
// Giving the allocator's free memory back to the system.

namespace platform {

// Returns the free pages the allocator holds, wherever they lie in its heaps, to the system. Takes
// the allocator's locks in turn and walks its free lists: call it after a drop in use, not per
// request.
void ReleaseFreeMemory();

}  // namespace platform
