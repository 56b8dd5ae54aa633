#pragma once
// A log file that never grows without bound: at a line end, before a line that would take the file
// past its cap, the file becomes <stem>.1<ext>, the older ones move up by one, and the oldest kept
// one is deleted. The current file is moved aside first and the older ones move only once it has
// gone: a file held open by a reader that does not share deletion costs no older file. A line is
// never split over two files, and a line of the host never lands inside a line of the program it
// supervises.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "error/error.hpp"

namespace servicehost {

// Small enough to open in Notepad, large enough for weeks of a healthy program's log.
inline constexpr std::uint64_t kMaxLogFileBytes = 10 * 1024 * 1024;
// Five older files: with the current one at most 60 MiB per log.
inline constexpr int kKeptLogFiles = 5;
// A partial line waits in memory for its end up to this size; longer ones are no log lines of
// the program's and are written as they come, so that nothing is held without bound.
inline constexpr std::size_t kMaxHeldLineBytes = 64 * 1024;

// A rotation that failed (the file held open by a log viewer, a backup, a virus scanner) is tried
// again after this long at the earliest; meanwhile lines go on into the current file.
inline constexpr std::chrono::minutes kRotationRetry{1};

struct LogLimits {
  std::uint64_t max_file_bytes = kMaxLogFileBytes;
  int kept_files = kKeptLogFiles;
  std::size_t max_held_line_bytes = kMaxHeldLineBytes;
};

// The calls rotation makes that can fail or that tell the time: the file system's and the clock's,
// unless a test puts its own in their place.
struct RotationCalls {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& failed)>
      rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& failed) { std::filesystem::rename(from, to, failed); };
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class RotatingLog {
 public:
  // `echo`, when set, receives everything written to the file as well (a console, for example).
  explicit RotatingLog(std::filesystem::path path, LogLimits limits = {},
                       std::function<void(std::string_view)> echo = nullptr,
                       RotationCalls calls = {});

  // Opens the file for appending (creating it); it must succeed before anything is written. A
  // later failure to open or rotate is retried at the next line: logging never stops the host.
  error::Status Open();

  // Bytes of the supervised program's stream: whole lines go to the file, a partial one waits for
  // the rest.
  void Write(std::string_view bytes);
  // The stream has ended: a partial line that waits is written with a line end of its own.
  void EndOfStream();
  // One whole line of the host's own (a line feed is added when missing); it goes in before a
  // partial line that waits.
  void WriteLine(std::string_view line);

  // <stem>.<n><ext> in the file's folder: the n-th older file, 1 the newest; 0 is the current file
  // moved aside during a rotation.
  static std::filesystem::path OlderFile(const std::filesystem::path& path, int n);

 private:
  // The members below are guarded by mutex_: the program's two streams and the host write from
  // different threads.
  void WriteWholeLine(std::string_view line);
  void WriteRaw(std::string_view bytes);
  void Rotate();
  bool ShiftOlderFiles();

  const std::filesystem::path path_;
  const LogLimits limits_;
  const std::function<void(std::string_view)> echo_;
  const RotationCalls calls_;
  std::mutex mutex_;
  std::ofstream file_;
  std::uint64_t size_ = 0;
  std::string pending_;       // the start of a line whose end has not come yet
  bool inside_line_ = false;  // an overlong line's start is in the file already
  // No rotation before this time point: the last one failed.
  std::chrono::steady_clock::time_point next_rotation_{};
};

}  // namespace servicehost
