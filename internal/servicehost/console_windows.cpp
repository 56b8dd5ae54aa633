#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/std_stream.hpp"
#include "platform/system_error_windows.hpp"
#include "servicehost/host_paths_windows.hpp"
#include "servicehost/host_windows.hpp"
#include "servicehost/supervisor_windows.hpp"

namespace servicehost {
namespace {

// Windows ends a process this long after a close, logoff or shutdown event at the latest; the
// handler holds the process until the program has been ended, within that time.
constexpr DWORD kConsoleCloseWaitMs = 4'000;
static_assert(kConsoleCloseWaitMs > kChildStopWait.count());

// Made before the handler is installed, never closed: the handler thread signals `stop`, the main
// thread `done` once the program has been ended.
struct ConsoleState {
  HANDLE stop = nullptr;
  HANDLE done = nullptr;
};
ConsoleState g_console;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  ::SetEvent(g_console.stop);
  // Returning from a close event ends the process at once: first let the program be ended.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::WaitForSingleObject(g_console.done, kConsoleCloseWaitMs);
  }
  return TRUE;
}

void Echo(std::string_view text) {
  platform::WriteStd(platform::StdStream::Error, text);
}

}  // namespace

int RunInConsole() {
  std::error_code failed;
  const std::filesystem::path folder = std::filesystem::current_path(failed);
  if (failed) {
    Echo("tavrixsvc run: cannot read the current folder: " + failed.message() + "\n");
    return 1;
  }
  g_console.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_console.done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_console.stop || !g_console.done || !::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    Echo("tavrixsvc run: " + platform::windowsErrorText(::GetLastError()) + "\n");
    return 1;
  }
  const Supervision how{
      OwnFolder() / kProgramFile, folder,
      "Running tavrixw.exe in " + platform::toUtf8(folder.wstring()) + " until Ctrl-C", "Stopping",
      Echo};
  const auto supervised = Supervise(how, g_console.stop);
  ::SetEvent(g_console.done);
  if (!supervised) {
    Echo("tavrixsvc run: " + supervised.error().message + "\n");
    return 1;
  }
  return 0;
}

}  // namespace servicehost
