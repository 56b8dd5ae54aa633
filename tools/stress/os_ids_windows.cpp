#include <windows.h>

#include "tools/stress/os_ids.hpp"

namespace stress {

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}

unsigned long CurrentThreadId() {
  return GetCurrentThreadId();
}

}  // namespace stress
