#include <windows.h>

#include <cstdlib>

#include "platform/thread_object.hpp"

namespace platform {

std::size_t NewThreadSlot(void (*destroy)(void*)) {
  // A fiber-local slot's callback runs as its thread ends (Windows Vista and later), apart from
  // the C++ runtime's thread-local clean-up.
  // x64 Windows has one calling convention: WINAPI is the plain one. (The cast through void(*)()
  // says the change of type is meant.)
  const DWORD slot =
      ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(reinterpret_cast<void (*)()>(destroy)));
  // Only a process out of slots (128 at least; we use a handful) fails here: nothing can go on.
  if (slot == FLS_OUT_OF_INDEXES) std::abort();
  return slot;
}

void* ThreadSlotValue(std::size_t slot) {
  return ::FlsGetValue(static_cast<DWORD>(slot));
}

void SetThreadSlotValue(std::size_t slot, void* value) {
  ::FlsSetValue(static_cast<DWORD>(slot), value);
}

}  // namespace platform
