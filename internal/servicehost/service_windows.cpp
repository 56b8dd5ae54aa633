#include <windows.h>

#include <atomic>
#include <string>

#include "platform/std_stream.hpp"
#include "platform/system_error_windows.hpp"
#include "servicehost/host_paths_windows.hpp"
#include "servicehost/host_windows.hpp"
#include "servicehost/supervisor_windows.hpp"

namespace servicehost {
namespace {

// What the service manager waits for a start or stop to be reported done: a stop gives the program
// kChildStopWait to end by itself, and Windows gives a shutdown some 5 s more at most.
constexpr DWORD kWaitHintMs = 10'000;
static_assert(kWaitHintMs > kChildStopWait.count());
// The exit code the service manager shows (sc query) when the service could not supervise at all;
// the reason is in logs\tavrix.log where that can be written.
constexpr DWORD kCannotSuperviseCode = 1;

// The handles are set by ServiceMain before the service manager can call the handler; both
// threads report through them afterwards.
struct ServiceState {
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE stop = nullptr;              // manual-reset event: signalled on stop or shutdown
  std::atomic<DWORD> checkpoint = 0;  // counted up by both threads' pending reports
};
ServiceState g_service;

void Report(DWORD state, DWORD exit_code = NO_ERROR, DWORD specific_code = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific_code;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++g_service.checkpoint : 0;
  status.dwWaitHint = pending ? kWaitHintMs : 0;
  ::SetServiceStatus(g_service.status_handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      ::SetEvent(g_service.stop);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_service.status_handle = ::RegisterServiceCtrlHandlerExW(kServiceName, Control, nullptr);
  if (!g_service.status_handle) return;
  Report(SERVICE_START_PENDING);
  g_service.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto folder = DataFolder();
  if (!g_service.stop || !folder) {
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, kCannotSuperviseCode);
    return;
  }
  Report(SERVICE_RUNNING);
  const Supervision how{
      OwnFolder() / kProgramFile, *folder,
      "Service started: running tavrixw.exe in " + platform::toUtf8(folder->wstring()),
      "Service stopping", nullptr};
  const auto supervised = Supervise(how, g_service.stop);
  if (supervised) {
    Report(SERVICE_STOPPED);
  } else {
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, kCannotSuperviseCode);
  }
}

}  // namespace

int RunService() {
  wchar_t name[std::size(kServiceName)];
  std::copy(std::begin(kServiceName), std::end(kServiceName), name);
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD failed = ::GetLastError();
    platform::WriteStd(
        platform::StdStream::Error,
        failed == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
            ? "tavrixsvc service is for the service manager; to try it here: tavrixsvc run\n"
            : "tavrixsvc service: " + platform::windowsErrorText(failed) + "\n");
    return 2;
  }
  return 0;
}

}  // namespace servicehost
