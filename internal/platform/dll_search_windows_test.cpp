#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dll_search.hpp"

namespace {

// A "DLL" in the working folder, where anyone who can write there could put one: found (and
// refused as no image) before, not even looked for after.
TEST(LimitDllSearch, TheWorkingFolderIsNoLongerSearched) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "dll_search_test";
  fs::create_directories(folder);
  std::ofstream(folder / "tavrix_planted.dll", std::ios::binary) << "not an image";
  const fs::path previous = fs::current_path();
  fs::current_path(folder);

  EXPECT_EQ(::LoadLibraryW(L"tavrix_planted.dll"), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  platform::LimitDllSearch();
  EXPECT_EQ(::LoadLibraryW(L"tavrix_planted.dll"), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The system's own still load.
  EXPECT_NE(::LoadLibraryW(L"version.dll"), nullptr);

  fs::current_path(previous);
  fs::remove_all(folder);
}

}  // namespace
