#include "platform/std_stream_windows.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using platform::IsConsole;

// Closes a handle at the end of its scope.
struct Owned {
  HANDLE handle;
  ~Owned() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

TEST(IsConsole, FilesPipesAndMissingHandlesAreNotConsoles) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "is_console_test.txt";
  Owned file{::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  const Owned pipe_read{read};
  const Owned pipe_write{write};

  EXPECT_FALSE(IsConsole(file.handle));
  EXPECT_FALSE(IsConsole(write));
  EXPECT_FALSE(IsConsole(nullptr));
  EXPECT_FALSE(IsConsole(INVALID_HANDLE_VALUE));
}

// A console as the positive case, and the characters it shows, are tested end to end: Wine makes a
// console only of a terminal (tests/e2e/wine_test.py, standard output on a pty).

}  // namespace
