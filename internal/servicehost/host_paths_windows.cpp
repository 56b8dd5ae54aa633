#include "servicehost/host_paths_windows.hpp"

#include <shlobj.h>
#include <windows.h>

#include <string>

#include "platform/system_error_windows.hpp"

namespace servicehost {

std::filesystem::path OwnFolder() {
  // A path can be longer than MAX_PATH: grow until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
}

error::Result<std::filesystem::path> DataFolder() {
  wchar_t common[MAX_PATH];
  const HRESULT got =
      ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
  if (FAILED(got)) {
    return error::Error{"cannot find the ProgramData folder: " +
                        platform::windowsErrorText(static_cast<DWORD>(got))};
  }
  return std::filesystem::path(common) / L"tavrix";
}

}  // namespace servicehost
