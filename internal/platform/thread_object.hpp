#pragma once
// One object of a type per thread, made at the thread's first use and destroyed when the thread
// ends. In place of a thread_local with a destructor: under mingw-w64 such a destructor runs after
// emutls has freed the object's storage (GCC bug 80816), and frees what it holds a second time.
// Here the object lives on the heap and only the operating system's per-thread slot points at it.

#include <cstddef>

namespace platform {

// A per-thread slot whose value, when set, is given to `destroy` as its thread ends.
std::size_t NewThreadSlot(void (*destroy)(void*));
void* ThreadSlotValue(std::size_t slot);
void SetThreadSlotValue(std::size_t slot, void* value);

// The calling thread's T. `Tag` tells apart two uses of one type.
template <class T, class Tag = T>
T& ThreadObject() {
  static const std::size_t slot =
      NewThreadSlot([](void* object) { delete static_cast<T*>(object); });
  if (void* object = ThreadSlotValue(slot)) return *static_cast<T*>(object);
  T* object = new T();
  SetThreadSlotValue(slot, object);
  return *object;
}

}  // namespace platform
