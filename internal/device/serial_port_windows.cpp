// Serial ports on Windows: a COM device opened for overlapped I/O, its DCB and COMMTIMEOUTS.

#include <windows.h>

#include "device/port_io.hpp"
#include "platform/system_error_windows.hpp"

namespace device {
using platform::toUtf16;
using platform::windowsError;
using platform::windowsErrorText;
namespace {

// Each read asks for at most this many bytes, the size of the caller's buffer.
constexpr DWORD kMaxReadBytes = 1024;
// Wine's serial driver never completes an overlapped read under MAXDWORD/MAXDWORD time-outs, even
// with bytes waiting; a short gap between bytes ends its reads instead.
constexpr DWORD kWineReadIntervalMs = 20;

// Wine exports this from its ntdll; Windows does not.
bool runningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsPort final : public PortIo {
 public:
  WindowsPort(HANDLE handle, HANDLE event) : handle_(handle), event_(event) {}
  ~WindowsPort() override { Close(); }

  error::Status SetCycleLength(std::chrono::milliseconds length) override {
    COMMTIMEOUTS timeouts{};
    // Return at once with the bytes waiting, else with the first byte, else empty after one cycle.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(length.count());
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (under_wine_) {
      // Under Wine (see kWineReadIntervalMs) a read ends 20 ms after its last byte or, without a
      // byte, after one cycle with ERROR_TIMEOUT, which ReadCycle takes as an empty cycle.
      timeouts.ReadIntervalTimeout = kWineReadIntervalMs;
      timeouts.ReadTotalTimeoutMultiplier = 0;
    }
    if (!::SetCommTimeouts(handle_, &timeouts)) return windowsError(::GetLastError());
    return {};
  }

  error::Result<std::size_t> ReadCycle(std::span<char> buffer) override {
    const DWORD wanted =
        buffer.size() < kMaxReadBytes ? static_cast<DWORD>(buffer.size()) : kMaxReadBytes;
    DWORD got = 0;
    const DWORD failure = transfer(
        [&](OVERLAPPED* ov) { return ::ReadFile(handle_, buffer.data(), wanted, nullptr, ov); },
        got);
    if (failure == ERROR_SUCCESS) return std::size_t{got};
    if (failure == ERROR_OPERATION_ABORTED) {
      return error::Error{std::string(kPortClosed) + ": " + windowsErrorText(failure)};
    }
    if (under_wine_ && failure == ERROR_TIMEOUT) return std::size_t{0};
    return windowsError(failure);
  }

  error::Status Reapply() override {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(handle_, &dcb) || !::SetCommState(handle_, &dcb)) {
      return windowsError(::GetLastError());
    }
    return {};
  }

  error::Result<std::size_t> Write(std::span<const char> bytes) override {
    DWORD put = 0;
    const DWORD failure = transfer(
        [&](OVERLAPPED* ov) {
          return ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, ov);
        },
        put);
    if (failure != ERROR_SUCCESS) return windowsError(failure);
    return std::size_t{put};
  }

  error::Status FlushInput() override {
    if (!::PurgeComm(handle_, PURGE_RXCLEAR)) return windowsError(::GetLastError());
    return {};
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (event_ != nullptr) ::CloseHandle(event_);
    handle_ = INVALID_HANDLE_VALUE;
    event_ = nullptr;
  }

 private:
  // Starts an overlapped read or write and waits for its end; gives ERROR_SUCCESS or the failure.
  template <class Start>
  DWORD transfer(Start start, DWORD& count) {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    count = 0;
    if (!start(&ov)) {
      const DWORD started = ::GetLastError();
      if (started != ERROR_IO_PENDING) return started;
    }
    if (!::GetOverlappedResult(handle_, &ov, &count, TRUE)) return ::GetLastError();
    return ERROR_SUCCESS;
  }

  HANDLE handle_;  // INVALID_HANDLE_VALUE once closed
  HANDLE event_;   // signals the end of the one transfer in flight
  const bool under_wine_ = runningUnderWine();
};

// Closes a half-opened port and fails with kPortInvalid.
error::Error invalid(HANDLE handle) {
  ::CloseHandle(handle);
  return error::Error{kPortInvalid};
}

}  // namespace

error::Result<std::unique_ptr<PortIo>> OpenPortIo(const std::string& name) {
  const std::wstring path = L"\\\\.\\" + toUtf16(name);
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_ACCESS_DENIED) return error::Error{kPortBusy};
    if (failure == ERROR_FILE_NOT_FOUND) return error::Error{kPortNotFound};
    return windowsError(failure);
  }

  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!::GetCommState(handle, &dcb)) return invalid(handle);
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!::SetCommState(handle, &dcb)) return invalid(handle);

  dcb = DCB{};
  dcb.DCBlength = sizeof(dcb);
  if (!::GetCommState(handle, &dcb)) return invalid(handle);
  // fBinary and fParity, and the error, end-of-file and event characters, stay as the port has
  // them.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  if (!::SetCommState(handle, &dcb)) return invalid(handle);

  // One manual-reset event serves every transfer; the port has one in flight at a time.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return invalid(handle);
  return std::unique_ptr<PortIo>(std::make_unique<WindowsPort>(handle, event));
}

}  // namespace device
