#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/std_stream.hpp"

namespace platform {
namespace {

// ENABLE_VIRTUAL_TERMINAL_PROCESSING, which the Windows 7 headers we build against do not name.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

HANDLE Handle(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// MSYS and Cygwin terminals hand programs a named pipe such as
// \msys-1888ae32e00d56aa-pty0-to-master; that pipe is the user's terminal.
bool IsUnixShellTerminalPipe(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  const bool unix_shell = name.find(L"msys-") != std::wstring_view::npos ||
                          name.find(L"cygwin-") != std::wstring_view::npos;
  return unix_shell && name.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace

void PrepareStdStreams() {
  // A missing standard handle makes writes fail, which WriteStd ignores; there is no SIGPIPE.
}

void WriteStd(StdStream stream, std::string_view text) {
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(text.size());
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

bool IsColourTerminal(StdStream stream) {
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    return (mode & kVirtualTerminalProcessing) != 0 ||
           ::SetConsoleMode(handle, mode | kVirtualTerminalProcessing);
  }
  return IsUnixShellTerminalPipe(handle);
}

}  // namespace platform
