// The machine's serial ports as the registry lists them: the values of
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, in the order the key gives them.

#include <windows.h>

#include "device/port_io.hpp"
#include "platform/system_error_windows.hpp"

namespace device {
using platform::toUtf8;
namespace {

// Room for a value's name in characters, its terminating NUL included.
constexpr DWORD kValueNameRoom = 1024;
// Room for a value's data (the port name in UTF-16) in bytes.
constexpr DWORD kValueDataRoom = 1024;

class OpenKey {
 public:
  explicit OpenKey(HKEY key) : key_(key) {}
  ~OpenKey() { ::RegCloseKey(key_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

error::Result<std::vector<std::string>> ListPortNames() {
  HKEY raw_key = nullptr;
  const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM\\",
                                         0, KEY_READ, &raw_key);
  // The key exists only while the machine has a serial port.
  if (opened == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
  if (opened != ERROR_SUCCESS) return error::Error{kCannotEnumerate};
  const OpenKey key(raw_key);

  DWORD value_count = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &value_count, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return error::Error{kCannotEnumerate};
  }
  std::vector<std::string> names;
  names.reserve(value_count);
  for (DWORD index = 0; index < value_count; ++index) {
    wchar_t value_name[kValueNameRoom];
    DWORD name_length = kValueNameRoom;
    wchar_t data[kValueDataRoom / sizeof(wchar_t)];
    DWORD data_size = kValueDataRoom;
    if (::RegEnumValueW(key.get(), index, value_name, &name_length, nullptr, nullptr,
                        reinterpret_cast<BYTE*>(data), &data_size) != ERROR_SUCCESS) {
      return error::Error{kCannotEnumerate};
    }
    std::wstring_view port(data, data_size / sizeof(wchar_t));
    port = port.substr(0, port.find(L'\0'));
    names.push_back(toUtf8(port));
  }
  return names;
}

}  // namespace device
