#include <unistd.h>

#include "tools/stress/os_ids.hpp"

namespace stress {

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(getpid());
}

unsigned long CurrentThreadId() {
  return static_cast<unsigned long>(gettid());
}

}  // namespace stress
