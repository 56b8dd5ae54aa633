#pragma once
// Windows error codes as the system's own text, in UTF-8.

#include <windows.h>

#include <filesystem>
#include <string>

#include "error/error.hpp"

namespace platform {

// The system's message for `code` (FormatMessageW), trimmed of its trailing line break.
std::string windowsErrorText(DWORD code);
inline error::Error windowsError(DWORD code) {
  return error::Error{windowsErrorText(code)};
}

std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view text);
// A path as UTF-8, for messages.
inline std::string pathUtf8(const std::filesystem::path& path) {
  return toUtf8(path.wstring());
}

}  // namespace platform
