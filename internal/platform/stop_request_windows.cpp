#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/end_process.hpp"
#include "platform/stop_request.hpp"

namespace platform {
namespace {

// Set once by OnStopRequest; read by the console handler and the host's stop thread, which may
// already run before it is set.
std::atomic<std::function<void()>*> g_on_stop{nullptr};
std::once_flag g_stopping;

void RunOnStopOnce() {
  std::call_once(g_stopping, [] {
    if (std::function<void()>* on_stop = g_on_stop.load()) (*on_stop)();
  });
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RunOnStopOnce();
      break;
    default:
      break;
  }
  // Not handled: the next handler, the system's own, ends the process as before.
  return FALSE;
}

// The inherited event the host named, or null when there is none.
HANDLE HostStopEvent() {
  // A handle's number in decimal: 20 digits at most.
  wchar_t text[24];
  const DWORD length = ::GetEnvironmentVariableW(kHostStopVariable, text, std::size(text));
  if (length == 0 || length >= std::size(text)) return nullptr;
  // Nothing this process starts inherits the number of a handle it does not hold.
  ::SetEnvironmentVariableW(kHostStopVariable, nullptr);
  wchar_t* end = nullptr;
  const unsigned long long number = std::wcstoull(text, &end, 10);
  if (end == text || *end != L'\0' || number == 0) return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
}

}  // namespace

error::Status OnStopRequest(std::function<void()> on_stop) {
  g_on_stop.store(new std::function<void()>(std::move(on_stop)));
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE))
    return error::Error{std::system_category().message(static_cast<int>(GetLastError()))};
  return {};
}

void TakeHostStop() {
  const HANDLE stop = HostStopEvent();
  if (!stop) return;
  try {
    std::thread([stop] {
      // A handle that is not the host's event fails the wait: nothing is stopped then.
      if (::WaitForSingleObject(stop, INFINITE) != WAIT_OBJECT_0) return;
      RunOnStopOnce();
      EndProcess(kHostStopStatus);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the host ends the process itself once its wait is over.
  }
}

}  // namespace platform
