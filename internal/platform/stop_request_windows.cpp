#include <windows.h>

#include <mutex>
#include <system_error>

#include "platform/stop_request.hpp"

namespace platform {
namespace {

// Set once before the handler is installed, read only by the handler afterwards.
std::function<void()>* g_on_stop = nullptr;
std::once_flag g_stopping;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      std::call_once(g_stopping, [] { (*g_on_stop)(); });
      break;
    default:
      break;
  }
  // Not handled: the next handler, the system's own, ends the process as before.
  return FALSE;
}

}  // namespace

error::Status OnStopRequest(std::function<void()> on_stop) {
  g_on_stop = new std::function<void()>(std::move(on_stop));
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE))
    return error::Error{std::system_category().message(static_cast<int>(GetLastError()))};
  return {};
}

}  // namespace platform
