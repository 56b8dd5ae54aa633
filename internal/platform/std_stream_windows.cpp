#include "platform/std_stream_windows.hpp"

#include <array>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "platform/std_stream.hpp"

namespace platform {
namespace {

// ENABLE_VIRTUAL_TERMINAL_PROCESSING, which the Windows 7 headers we build against do not name.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;
// Characters per WriteConsoleW call: Windows 7's console fails a call whose text does not fit its
// 64 KiB shared buffer.
constexpr std::size_t kConsoleChunkChars = 8 * 1024;

HANDLE Handle(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// One stream's console conversion. Several threads write to a stream (log entries, the request
// log, the service host's echo of its child's output): the mutex guards `text`.
struct ConsoleStream {
  std::mutex mutex;
  ConsoleText text;
};

ConsoleStream& StreamState(StdStream stream) {
  // Never destroyed: threads may write while the process ends.
  static auto* const streams = new std::array<ConsoleStream, 2>;
  return (*streams)[stream == StdStream::Output ? 0 : 1];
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

bool WriteBytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(text.size());
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool WriteConsoleUtf8(HANDLE handle, ConsoleText& text, std::string_view bytes) {
  const std::u16string utf16 = text.Convert(bytes);
  const std::wstring wide(utf16.begin(), utf16.end());
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    std::size_t chunk = rest.size() < kConsoleChunkChars ? rest.size() : kConsoleChunkChars;
    // Never end a chunk between the two halves of a surrogate pair.
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

void PrepareStdStreams() {
  // A missing standard handle makes writes fail, which WriteStd ignores; there is no SIGPIPE.
}

void WriteStd(StdStream stream, std::string_view text) {
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (IsConsole(handle)) {
    ConsoleStream& state = StreamState(stream);
    const std::lock_guard lock(state.mutex);
    WriteConsoleUtf8(handle, state.text, text);
    return;
  }
  // A file or a pipe: the bytes as they are (redirected output and the service's logs).
  WriteBytes(handle, text);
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
