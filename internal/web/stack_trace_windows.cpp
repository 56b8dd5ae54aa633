/*
 * Captures the calling thread's return addresses and prints each with its module's path and its
 * offset in that module. No symbol names are looked up here.
 */
#include <windows.h>

#include <cstdio>

#include "web/stack_trace.hpp"

namespace web {
namespace {
// Deep enough for a handler under the coroutine machinery; CaptureStackBackTrace takes at most 62
// frames on Windows 7.
constexpr ULONG kMaxFrames = 62;
}  // namespace

std::string StackTrace(int skip) {
  void* frames[kMaxFrames];
  const USHORT count =
      ::CaptureStackBackTrace(static_cast<ULONG>(skip + 1), kMaxFrames, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count && frames[i] != nullptr; ++i) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    // The flags make the second argument an address inside the module and leave its reference
    // count alone, so no FreeLibrary is due. On failure `module` stays null and the offset equals
    // the full address.
    if (::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(frames[i]), &module)) {
      if (::GetModuleFileNameA(module, name, sizeof name) == 0) name[0] = '?', name[1] = '\0';
    }
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    char line[MAX_PATH + 64];
    std::snprintf(line, sizeof line, "%s+0x%llx (0x%llx)\n", name,
                  static_cast<unsigned long long>(address - base),
                  static_cast<unsigned long long>(address));
    out += line;
  }
  return out;
}

}  // namespace web
