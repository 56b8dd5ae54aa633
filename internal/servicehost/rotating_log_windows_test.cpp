#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "servicehost/rotating_log.hpp"

namespace {

namespace fs = std::filesystem;
using servicehost::LogLimits;
using servicehost::RotatingLog;
using servicehost::RotationCalls;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log held open as a viewer, a backup or a virus scanner holds it: reading, sharing reading
// and writing but not deletion, so that the file can be neither renamed nor deleted.
TEST(RotatingLogHeld, AFileHeldWithoutDeleteSharingLosesNoOlderFile) {
  const fs::path dir = fs::temp_directory_path() / "rotating_log_held_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "tavrix.log";
  for (int n = 1; n <= 2; ++n)
    std::ofstream(RotatingLog::OlderFile(path, n), std::ios::binary) << "older " << n << "\n";

  int attempts = 0;
  auto now = std::chrono::steady_clock::time_point{};
  RotationCalls calls;
  calls.rename = [&](const fs::path& from, const fs::path& to, std::error_code& failed) {
    if (from == path) ++attempts;
    fs::rename(from, to, failed);
  };
  calls.now = [&] { return now; };
  auto log = std::make_unique<RotatingLog>(
      path, LogLimits{.max_file_bytes = 10, .kept_files = 2, .max_held_line_bytes = 64}, nullptr,
      calls);
  ASSERT_TRUE(log->Open().ok());
  log->Write("aaaaaaaa\n");

  const HANDLE viewer =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 5; ++i) log->Write("bbbbbbbb\n");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(ReadBytes(RotatingLog::OlderFile(path, 1)), "older 1\n");
  EXPECT_EQ(ReadBytes(RotatingLog::OlderFile(path, 2)), "older 2\n");
  EXPECT_EQ(ReadBytes(path), "aaaaaaaa\nbbbbbbbb\nbbbbbbbb\nbbbbbbbb\nbbbbbbbb\nbbbbbbbb\n");
  ::CloseHandle(viewer);

  now += servicehost::kRotationRetry;
  log->Write("cccccccc\n");
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(ReadBytes(RotatingLog::OlderFile(path, 1)),
            "aaaaaaaa\nbbbbbbbb\nbbbbbbbb\nbbbbbbbb\nbbbbbbbb\nbbbbbbbb\n");
  EXPECT_EQ(ReadBytes(RotatingLog::OlderFile(path, 2)), "older 1\n");
  EXPECT_EQ(ReadBytes(path), "cccccccc\n");
  log.reset();  // closes the file, which is shared for reading and writing only
  fs::remove_all(dir);
}

}  // namespace
