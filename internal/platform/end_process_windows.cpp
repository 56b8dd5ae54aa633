#include <windows.h>

#include <cstdlib>

#include "platform/end_process.hpp"

namespace platform {

void EndProcess(int status) {
  // std::_Exit is ExitProcess with mingw-w64: it still runs the DLLs' and the TLS callbacks'
  // detach code, thread_local destructors among it, while other threads may hold the locks that
  // code takes; a process that hangs there is never started again. TerminateProcess runs none of
  // it.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached: the call above does not return for the calling process
}

}  // namespace platform
