#include <pthread.h>

#include <cstdlib>

#include "platform/thread_object.hpp"

namespace platform {

std::size_t NewThreadSlot(void (*destroy)(void*)) {
  pthread_key_t key;
  // Only a process out of keys fails here (1024 at least; we use a handful): nothing can go on.
  if (::pthread_key_create(&key, destroy) != 0) std::abort();
  return key;
}

void* ThreadSlotValue(std::size_t slot) {
  return ::pthread_getspecific(static_cast<pthread_key_t>(slot));
}

void SetThreadSlotValue(std::size_t slot, void* value) {
  ::pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

}  // namespace platform
