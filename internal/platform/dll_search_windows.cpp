#include <windows.h>

#include "platform/dll_search.hpp"

namespace platform {
namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32, which the Windows 7 headers we build against do not name.
constexpr DWORD kSearchSystem32 = 0x00000800;

}  // namespace

void LimitDllSearch() {
  using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
  // Looked up, not imported: an import that Windows 7 without the update lacks stops the start.
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesCall>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default && set_default(kSearchSystem32)) return;
  ::SetDllDirectoryW(L"");
}

}  // namespace platform
