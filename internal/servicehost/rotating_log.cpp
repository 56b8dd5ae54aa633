#include "servicehost/rotating_log.hpp"

#include <cstring>
#include <system_error>
#include <utility>

namespace servicehost {

RotatingLog::RotatingLog(std::filesystem::path path, LogLimits limits,
                         std::function<void(std::string_view)> echo, RotationCalls calls)
    : path_(std::move(path)), limits_(limits), echo_(std::move(echo)), calls_(std::move(calls)) {}

std::filesystem::path RotatingLog::OlderFile(const std::filesystem::path& path, int n) {
  std::filesystem::path older = path.parent_path();
  older /= path.stem();
  older += "." + std::to_string(n);
  older += path.extension();
  return older;
}

error::Status RotatingLog::Open() {
  const std::lock_guard lock(mutex_);
  if (file_.is_open()) return {};
  file_.open(path_, std::ios::binary | std::ios::app);
  if (!file_.is_open()) {
    const std::u8string name = path_.u8string();
    return error::Error{"cannot open " + std::string(name.begin(), name.end()) +
                        " for writing: " + std::strerror(errno)};
  }
  std::error_code ignored;
  const auto size = std::filesystem::file_size(path_, ignored);
  size_ = ignored ? 0 : size;
  return {};
}

void RotatingLog::Write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      pending_ += bytes;
      if (pending_.size() >= limits_.max_held_line_bytes) {
        // A line this long cannot wait for its end: its start goes out now, and the file is
        // rotated under it only once it is past the cap, so that a line that never ends still
        // cannot grow one file without bound.
        const bool past_cap = inside_line_
                                  ? size_ >= limits_.max_file_bytes
                                  : size_ > 0 && size_ + pending_.size() > limits_.max_file_bytes;
        if (past_cap) Rotate();
        WriteRaw(pending_);
        pending_.clear();
        inside_line_ = true;
      }
      return;
    }
    const std::string_view piece = bytes.substr(0, end + 1);
    bytes.remove_prefix(end + 1);
    if (inside_line_) {
      pending_ += piece;
      WriteRaw(pending_);
      inside_line_ = false;
    } else if (pending_.empty()) {
      WriteWholeLine(piece);
    } else {
      pending_ += piece;
      WriteWholeLine(pending_);
    }
    pending_.clear();
  }
}

void RotatingLog::EndOfStream() {
  const std::lock_guard lock(mutex_);
  if (pending_.empty() && !inside_line_) return;
  pending_ += '\n';
  if (inside_line_) {
    WriteRaw(pending_);
    inside_line_ = false;
  } else {
    WriteWholeLine(pending_);
  }
  pending_.clear();
}

void RotatingLog::WriteLine(std::string_view line) {
  std::string whole(line);
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  const std::lock_guard lock(mutex_);
  if (inside_line_) {
    // Only an overlong line of the program's can be open in the file: end it there.
    WriteRaw("\n");
    inside_line_ = false;
  }
  WriteWholeLine(whole);
}

void RotatingLog::WriteWholeLine(std::string_view line) {
  if (size_ > 0 && size_ + line.size() > limits_.max_file_bytes) Rotate();
  WriteRaw(line);
}

void RotatingLog::WriteRaw(std::string_view bytes) {
  if (echo_) echo_(bytes);
  if (!file_.is_open()) {
    // Opening failed before (a full disk, a folder someone removed): try again.
    file_.clear();
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_.is_open()) return;
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path_, ignored);
    size_ = ignored ? 0 : size;
  }
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file_.flush();
  if (file_) {
    size_ += bytes.size();
  } else {
    // Dropped, like a failed write of the logger: close so that the next line opens it anew.
    file_.close();
    file_.clear();
  }
}

// Frees <stem>.0's place by moving the files below the first free place up by one; the oldest
// kept file is deleted only when every place is taken. Stops at the first move that fails, before
// anything is moved onto the file that stayed: true when <stem>.0 has moved up (or was not there).
bool RotatingLog::ShiftOlderFiles() {
  std::error_code ignored;
  int gap = 1;
  while (gap < limits_.kept_files && std::filesystem::exists(OlderFile(path_, gap), ignored)) {
    ++gap;
  }
  if (gap == limits_.kept_files) std::filesystem::remove(OlderFile(path_, gap), ignored);
  for (int n = gap - 1; n >= 0; --n) {
    const std::filesystem::path from = OlderFile(path_, n);
    if (n == 0 && !std::filesystem::exists(from, ignored)) break;
    std::error_code failed;
    calls_.rename(from, OlderFile(path_, n + 1), failed);
    if (failed) return false;
  }
  return true;
}

void RotatingLog::Rotate() {
  const auto now = calls_.now();
  if (now < next_rotation_) return;
  file_.close();
  file_.clear();
  std::error_code failed;
  if (limits_.kept_files > 0) {
    // <stem>.0 left by a rotation that stopped halfway goes up first, so that nothing replaces it.
    const std::filesystem::path aside = OlderFile(path_, 0);
    std::error_code ignored;
    if (std::filesystem::exists(aside, ignored) && !ShiftOlderFiles()) {
      failed = std::make_error_code(std::errc::file_exists);
    } else {
      calls_.rename(path_, aside, failed);
      // Once the current file has gone, the older ones move; should one of them be held, it and
      // the ones below it wait in place (and <stem>.0 with them) for the next rotation.
      if (!failed) ShiftOlderFiles();
    }
  } else {
    std::filesystem::remove(path_, failed);
  }
  if (failed) {
    // The file stays in place: keep appending to it (WriteRaw opens it again) and try again later.
    next_rotation_ = now + kRotationRetry;
    return;
  }
  size_ = 0;
  file_.open(path_, std::ios::binary | std::ios::trunc);
}

}  // namespace servicehost
