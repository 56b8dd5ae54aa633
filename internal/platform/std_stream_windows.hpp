#pragma once
// The Windows side of the standard streams, apart for its tests.

#include <windows.h>

#include <string_view>

#include "platform/console_text.hpp"

namespace platform {

// True when `handle` is a console (text goes through WriteConsoleW); false for a file, a pipe, a
// missing handle (bytes go through WriteFile as they are).
bool IsConsole(HANDLE handle);

// Writes UTF-8 `bytes` to the console `handle` as UTF-16, through `text`, which holds a character
// cut at the end of `bytes` until the next call brings the rest. False when a write failed.
bool WriteConsoleUtf8(HANDLE handle, ConsoleText& text, std::string_view bytes);

}  // namespace platform
